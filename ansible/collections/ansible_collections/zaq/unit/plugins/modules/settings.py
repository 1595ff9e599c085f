#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A group of a unit's variables from a settings file of the controller.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: settings
short_description: Bring a group of a unit's variables to a settings file
description:
  - Saves the group's values from the unit (C(zaqctl settings save)) and
    compares them, variable by variable, with the settings file I(src);
    when a variable differs it loads the file into the group
    (C(zaqctl settings load)).
  - Variables the file holds that the unit's group lacks are passed over, as
    the load passes them over.
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment: zaq.unit.unit
options:
  group:
    description:
      - The variable group (any but C(Preset)).
    type: str
    required: true
  src:
    description:
      - The settings file on the controller, as C(zaqctl settings save) writes it.
    type: path
    required: true
attributes:
  check_mode:
    support: full
    details: Compares only.
  diff_mode:
    support: full
    details: The variables that differ, the unit's values before and the file's after.
'''

EXAMPLES = r'''
- name: The group's calibration
  zaq.unit.settings:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    group: Calibration
    src: settings/calibration.set
'''

RETURN = r'''
differing:
  description: The variables whose values differ, with the unit's value and the file's (hex).
  returned: success
  type: list
  elements: dict
  sample: [{"name": "Output_Level", "unit": "0102", "file": "0C80"}]
load:
  description: The document of C(zaqctl settings load) (docs/JSON.md, "settings load"), null when nothing was loaded.
  returned: success
  type: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import (
    BufferError, Unit, ZaqctlError, lines_diff, read_buffer, read_bytes, same_value, temp_dir, unit_args)


def values(module, data, what):
    try:
        kind, _, records = read_buffer(data)
    except BufferError as e:
        module.fail_json(msg='%s: %s' % (what, e))
    if kind != 'SETTING':
        module.fail_json(msg='%s is a preset file, not a settings file' % what)
    return dict((name.lower(), (name, value)) for name, value, _ in records)


def main():
    module = AnsibleModule(argument_spec=unit_args(group=dict(type='str', required=True),
                                                   src=dict(type='path', required=True)),
                           supports_check_mode=True)
    group, src = module.params['group'], module.params['src']
    want = values(module, read_bytes(module, src), src)
    unit = Unit(module)
    saved = os.path.join(temp_dir(module), 'unit.set')
    try:
        unit.batch_ok([['settings', 'save', group, saved]])
    except ZaqctlError as e:
        unit.fail(e)
    have = values(module, read_bytes(module, saved), 'the group %s of the unit' % group)
    differing = [dict(name=name, unit=have[key][1], file=value) for key, (name, value) in want.items()
                 if key in have and not same_value(have[key][1], value)]
    result = dict(changed=bool(differing), group=group, src=src, differing=differing, load=None)
    if differing and module._diff:
        result['diff'] = lines_diff(['%s=%s' % (d['name'], d['unit']) for d in differing],
                                    ['%s=%s' % (d['name'], d['file']) for d in differing],
                                    '%s of %s' % (group, module.params['unit']), src)
    if differing and not module.check_mode:
        try:
            result['load'] = unit.batch_ok([['settings', 'load', src, group]])[0]
        except ZaqctlError as e:
            unit.fail(e, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
