#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A unit brought back to a snapshot of the controller.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: restore
short_description: Bring a unit to the state a snapshot folder keeps
description:
  - Restores the unit from a snapshot folder on the controller
    (C(zaqctl snapshot restore)), in one contact, writing only what differs
    from what the unit holds, so a unit that agrees with the snapshot is not
    written and the task reports C(changed=false).
  - In check mode it plans the restore (C(--dry-run)) and writes nothing.
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment: zaq.unit.unit
options:
  src:
    description:
      - The snapshot folder, as the module zaq.unit.snapshot or C(zaqctl snapshot save) made it.
    type: path
    required: true
  only:
    description:
      - Restore only these areas.
    type: list
    elements: str
    choices: [presets, tables, settings, passwords, files]
attributes:
  check_mode:
    support: full
    details: The changes a restore would make, none made.
  diff_mode:
    support: full
    details: One line per change (area, name, what), before nothing.
'''

EXAMPLES = r'''
- name: Put a unit back as it was last night
  zaq.unit.restore:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    src: "/srv/zaq/snapshots/{{ inventory_hostname }}"

- name: Only its presets and tables
  zaq.unit.restore:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    src: "/srv/zaq/snapshots/{{ inventory_hostname }}"
    only: [presets, tables]
'''

RETURN = r'''
restore:
  description: The document of C(zaqctl snapshot restore) (docs/JSON.md, "snapshot restore").
  returned: success
  type: dict
changes:
  description: Each change, in the order it is made (area, name, change, detail); a password's text never.
  returned: success
  type: list
  elements: dict
  sample: [{"area": "settings", "name": "Settings", "change": "write", "detail": "Output_Level"}]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import Unit, ZaqctlError, unit_args


AREAS = ['presets', 'tables', 'settings', 'passwords', 'files']


def main():
    module = AnsibleModule(argument_spec=unit_args(
        src=dict(type='path', required=True),
        only=dict(type='list', elements='str', choices=AREAS)),
        supports_check_mode=True)
    unit = Unit(module)
    words = ['snapshot', 'restore', module.params['src']]
    if module.params['only']:
        words += ['--only', ','.join(module.params['only'])]
    if module.check_mode:
        words.append('--dry-run')
    try:
        restore = unit.batch_ok([words])[0]
    except ZaqctlError as e:
        unit.fail(e)
    changes = restore['changes']
    result = dict(changed=bool(changes), restore=restore, changes=changes)
    if module._diff and changes:
        result['diff'] = dict(before='', after=''.join(
            '%s %s: %s%s\n' % (c['area'], c['name'], c['change'], ' (%s)' % c['detail'] if c['detail'] else '')
            for c in changes), after_header='%s after the restore' % module.params['unit'])
    module.exit_json(**result)


if __name__ == '__main__':
    main()
