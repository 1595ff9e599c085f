#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A user preset of a unit, present from a preset file of the controller, or absent.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: preset
short_description: A user preset present from a preset file, or absent
description:
  - C(state=present) makes the unit's user store hold the preset I(name)
    with the values of the preset file I(src). A preset that is missing is
    imported (C(zaqctl presets import)); one whose values or factory base
    differ from the file's is replaced, in one contact, keeping every action
    and scheduled entry that recalls it on it (the tables are saved as lines
    before the removal and loaded again after the import).
  - C(state=absent) removes the preset (C(zaqctl presets rm)); the action and
    scheduled entries that recalled it are emptied and listed in I(recalls).
  - The values compare variable by variable; with I(factory_base) a value
    the file marks as its factory preset's compares by that mark, so a
    factory store that changes does not make the task change forever.
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment: zaq.unit.unit
options:
  name:
    description:
      - The preset's path in the user store, C(/) or C(\) between folders (C(\Evening Jazz), C(/Morning/News Hour)).
    type: str
    required: true
  state:
    description:
      - Whether the preset is to be there.
    type: str
    choices: [present, absent]
    default: present
  src:
    description:
      - The preset file on the controller (as C(zaqctl presets export) writes it). Required for C(state=present).
    type: path
  factory_base:
    description:
      - Import with the file's factory base (C(--use-factory)), so that the values
        the file marks as its factory preset's are taken from the unit's
        factory preset.
    type: bool
    default: true
  flags:
    description:
      - The file flags of a preset imported (C(--flags)); not compared.
    type: int
attributes:
  check_mode:
    support: full
    details: Compares only; for C(absent), the entries the removal would empty (C(--dry-run)).
  diff_mode:
    support: full
    details: The preset's differing values on the unit before and in the file after.
'''

EXAMPLES = r'''
- name: The group's evening preset
  zaq.unit.preset:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    name: /Evening Jazz
    src: presets/evening-jazz.pre

- name: No more drive time
  zaq.unit.preset:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    name: /Morning/Drive Time
    state: absent
'''

RETURN = r'''
preset:
  description: The preset's path as the store gives it.
  returned: always
  type: str
  sample: "\\Evening Jazz"
existed:
  description: Whether the store held the preset before the task.
  returned: success
  type: bool
differing:
  description: The variables whose values differ (unit's and file's hex), and C(factory_base) when the bases differ.
  returned: success
  type: list
  elements: dict
  sample: [{"name": "Band1_Gain", "unit": "0A", "file": "0C"}]
import:
  description: The document of C(zaqctl presets import), null when nothing was imported.
  returned: success
  type: dict
recalls:
  description: For C(absent), the action and scheduled entries that recalled the preset (docs/JSON.md, "recall").
  returned: success
  type: list
  elements: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import (
    BufferError, Unit, ZaqctlError, lines_diff, read_buffer, read_bytes, same_value, temp_dir, unit_args)


def store_path(name):
    path = name.replace('/', '\\')
    return path if path.startswith('\\') else '\\' + path


def compare(module, src, shown):
    """The differences between the preset file SRC and the preset as
    `presets show` gives it."""
    try:
        kind, factory, records = read_buffer(read_bytes(module, src))
    except BufferError as e:
        module.fail_json(msg='%s: %s' % (src, e))
    if kind != 'VERSION':
        module.fail_json(msg='%s is a settings file, not a preset file' % src)
    use_factory = module.params['factory_base']
    out = []
    base = store_path(factory) if factory else None
    if use_factory and base != shown['factory_base']:
        out.append(dict(name='factory_base', unit=shown['factory_base'], file=base))
    have = dict((v['name'].lower(), v) for v in shown['values'])
    for name, value, as_factory in records:
        v = have.get(name.lower())
        if v is None:
            continue
        if use_factory and as_factory and shown['factory_base']:
            if not v['as_factory']:
                out.append(dict(name=v['name'], unit=v['hex'], file='(its factory preset\'s)'))
        elif not same_value(v['hex'], value):
            out.append(dict(name=v['name'], unit=v['hex'], file=value))
    return out


def main():
    module = AnsibleModule(argument_spec=unit_args(
        name=dict(type='str', required=True),
        state=dict(type='str', choices=['present', 'absent'], default='present'),
        src=dict(type='path'),
        factory_base=dict(type='bool', default=True),
        flags=dict(type='int')),
        required_if=[('state', 'present', ('src',))],
        supports_check_mode=True)
    p = module.params
    name = store_path(p['name'])
    unit = Unit(module)
    result = dict(changed=False, preset=name, differing=[], recalls=[], existed=False)
    result['import'] = None
    try:
        ls, show = unit.batch([['presets', 'ls'], ['presets', 'show', name]], keep_going=True)
        if ls['status'] != 0:
            raise ZaqctlError((ls['error'] or '').strip(), ls['status'], 'presets ls')
        result['existed'] = any(x['preset'] == name for x in ls['document'])
        if p['state'] == 'absent':
            if result['existed']:
                result['changed'] = True
                words = ['presets', 'rm', name] + (['--dry-run'] if module.check_mode else [])
                result['recalls'] = unit.batch_ok([words])[0]['recalls']
                if module._diff:
                    result['diff'] = dict(before=name + '\n', after='')
            module.exit_json(**result)

        if result['existed']:
            if show['status'] != 0:
                raise ZaqctlError((show['error'] or '').strip(), show['status'], 'presets show')
            result['differing'] = compare(module, p['src'], show['document'])
            result['changed'] = bool(result['differing'])
        else:
            compare(module, p['src'], dict(factory_base=None, values=[]))  # the file is a preset file
            result['changed'] = True
        if result['changed'] and module._diff:
            d = result['differing']
            result['diff'] = lines_diff(['%s=%s' % (x['name'], x['unit']) for x in d] if result['existed'] else [],
                                        ['%s=%s' % (x['name'], x['file']) for x in d] if result['existed']
                                        else [name + ' from ' + p['src']],
                                        '%s on %s' % (name, p['unit']), p['src'])
        if not result['changed'] or module.check_mode:
            module.exit_json(**result)

        import_words = ['presets', 'import', p['src'], name]
        if p['factory_base']:
            import_words.append('--use-factory')
        if p['flags'] is not None:
            import_words += ['--flags', str(p['flags'])]
        if not result['existed']:
            result['import'] = unit.batch_ok([import_words])[0]
        else:
            # The tables name presets by path in their line form: saved before
            # the removal and loaded after the import, they recall the new
            # preset where they recalled the old one.
            folder = temp_dir(module)
            actions, schedule = os.path.join(folder, 'actions.lines'), os.path.join(folder, 'schedule.lines')
            done = unit.batch_ok([['actions', 'lines', actions], ['schedule', 'lines', schedule],
                                  ['presets', 'rm', name], import_words,
                                  ['actions', 'load-lines', actions, '--allow-empty'],
                                  ['schedule', 'load-lines', schedule, '--allow-empty']])
            result['import'] = done[3]
    except ZaqctlError as e:
        unit.fail(e, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
