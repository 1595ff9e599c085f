#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# The identity of a unit and the counts of what it holds, as facts.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: facts
short_description: The identity of a unit and the counts of what it holds
description:
  - Identifies the unit and counts its user and factory presets, its action
    entries and scheduled entries in use, in one contact. Changes nothing.
  - The facts are also returned under C(ansible_facts.zaq_unit).
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment: zaq.unit.unit
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
    details: It never changes a unit, so it never has a diff to show.
'''

EXAMPLES = r'''
- name: What each unit is
  zaq.unit.facts:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"

- name: A unit whose key is kept in Ansible Vault
  zaq.unit.facts:
    unit: zaq://10.20.0.7:7410
    unit_key: "{{ vault_unit_key }}"
'''

RETURN = r'''
info:
  description: The document of C(zaqctl info) (docs/JSON.md, "info").
  returned: success
  type: dict
  sample: {"product": "Tone Shaper", "sub_name": "@ FM", "serial_number": "5A5104002E91", "protocol_version": "3.1"}
counts:
  description: How many of each the unit holds.
  returned: success
  type: dict
  contains:
    user_presets:
      description: Presets of the user store.
      type: int
    factory_presets:
      description: Presets of the factory store.
      type: int
    actions_in_use:
      description: Input and output entries of the action table of a type other than C(None).
      type: int
    scheduled_in_use:
      description: Scheduled entries in use.
      type: int
  sample: {"user_presets": 5, "factory_presets": 4, "actions_in_use": 6, "scheduled_in_use": 18}
ansible_facts:
  description: C(zaq_unit), holding I(info) and I(counts).
  returned: success
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import Unit, ZaqctlError, unit_args


def in_use(line):
    return not line.startswith('None;')


def main():
    module = AnsibleModule(argument_spec=unit_args(), supports_check_mode=True)
    unit = Unit(module)
    lines = [['info'], ['presets', 'ls'], ['presets', 'ls', '--factory'], ['actions', 'show'], ['schedule', 'show']]
    try:
        ran = unit.batch(lines, keep_going=True)
    except ZaqctlError as e:
        unit.fail(e)
    if not ran or ran[0]['status'] != 0:
        unit.fail(ZaqctlError((ran[0]['error'] if ran else None) or 'the unit was not identified',
                              ran[0]['status'] if ran else None, 'info'))
    # A legacy unit has no action table or scheduler: those counts are null.
    docs = [line['document'] if line['status'] == 0 else None for line in ran]
    info, users, factory, actions, schedule = docs
    counts = dict(user_presets=None if users is None else len(users),
                  factory_presets=None if factory is None else len(factory),
                  actions_in_use=None if actions is None else
                  sum(in_use(x) for x in actions['inputs'] + actions['outputs']),
                  scheduled_in_use=None if schedule is None else len(schedule))
    module.exit_json(changed=False, info=info, counts=counts,
                     ansible_facts=dict(zaq_unit=dict(info=info, counts=counts)))


if __name__ == '__main__':
    main()
