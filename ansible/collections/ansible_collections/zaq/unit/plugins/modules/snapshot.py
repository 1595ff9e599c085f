#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A unit's snapshot, kept in a folder on the controller.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: snapshot
short_description: Keep a unit's snapshot in a folder on the controller
description:
  - Compares the unit with the snapshot the folder I(dest) holds
    (C(zaqctl snapshot verify)) and, when they differ or the folder holds
    none, saves the unit there anew (C(zaqctl snapshot save --force)).
  - A unit that agrees with its snapshot leaves the folder untouched, so the
    task reports C(changed=false) and a repository holding the folder sees no
    change.
  - In check mode it only compares, writes nothing, and reports the drift,
    C(changed=true) and every difference when the unit differs from its snapshot.
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment: zaq.unit.unit
options:
  dest:
    description:
      - The snapshot folder on the controller. It is made when missing; a
        folder that holds other files and no snapshot is refused.
    type: path
    required: true
  force:
    description:
      - Replace a snapshot that cannot be compared with the unit (damaged, or
        of another product or generation). Without it such a folder fails
        the task and is left as it is.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    details: Compares only, and reports the unit's drift from its snapshot.
  diff_mode:
    support: full
    details: The differences, the snapshot's side before and the unit's after.
'''

EXAMPLES = r'''
- name: Tonight's snapshot of every unit
  zaq.unit.snapshot:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    dest: "/srv/zaq/snapshots/{{ inventory_hostname }}"

- name: What differs from the last snapshot, without writing
  zaq.unit.snapshot:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    dest: "/srv/zaq/snapshots/{{ inventory_hostname }}"
  check_mode: true
  register: drift
'''

RETURN = r'''
dest:
  description: The snapshot folder.
  returned: always
  type: str
same:
  description: Whether the unit agreed with the snapshot the folder held (false when it held none).
  returned: success
  type: bool
had_snapshot:
  description: Whether the folder held a snapshot before the task.
  returned: success
  type: bool
differences:
  description:
    - Every difference from the snapshot (a) to the unit (b), as
      C(zaqctl snapshot verify) gives them (docs/JSON.md, "snapshot difference").
  returned: success
  type: list
  elements: dict
  sample: [{"area": "settings", "subject": "Settings", "name": "Output_Level", "change": "changed",
            "a": "0C80", "b": "0102", "text": "settings Settings: Output_Level 0C80 -> 0102"}]
verify:
  description: The document of C(zaqctl snapshot verify), null when the folder held no snapshot.
  returned: success
  type: dict
save:
  description: The document of C(zaqctl snapshot save) (docs/JSON.md, "snapshot save"), null when nothing was saved.
  returned: success
  type: dict
unit_identity:
  description: The unit as the snapshot's manifest names it (product, project type, serial, generation, versions).
  returned: success
  type: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import Unit, ZaqctlError, unit_args

VERIFY_DIFFER = 1
VERIFY_REFUSED = 3


def difference_lines(differences, side):
    out = []
    for d in differences:
        where = ' '.join(x for x in (d['area'], d['subject'], d['name']) if x)
        value = d[side]
        if value is None:
            value = '(none)' if d['change'] in ('added', 'removed') else '(differs)'
        out.append('%s: %s\n' % (where, value))
    return ''.join(out)


def main():
    module = AnsibleModule(argument_spec=unit_args(dest=dict(type='path', required=True),
                                                   force=dict(type='bool', default=False)),
                           supports_check_mode=True)
    dest = module.params['dest']
    unit = Unit(module)
    result = dict(changed=False, dest=dest, same=False, differences=[], verify=None, save=None, unit_identity=None)
    result['had_snapshot'] = os.path.isfile(os.path.join(dest, 'snapshot.json'))
    try:
        if result['had_snapshot']:
            line = unit.batch([['snapshot', 'verify', dest]])[0]
            refused = line['status'] == VERIFY_REFUSED
            # Exit status 1 is a difference only with its document: without
            # one it is a failure (a link that dropped part way).
            if refused or line['status'] not in (0, VERIFY_DIFFER) or line['document'] is None:
                if not (refused and module.params['force']):
                    unit.fail(ZaqctlError((line['error'] or '').strip(), line['status'], 'snapshot verify'), **result)
            else:
                verify = line['document']
                result.update(verify=verify, same=verify['same'], differences=verify['differences'],
                              unit_identity=verify['unit'])
        elif module.check_mode:
            # Nothing to compare with: the unit is reached all the same, so
            # that check mode finds a unit that is down or refuses the key.
            unit.batch_ok([['info', '--quick']])
        if result['same']:
            module.exit_json(**result)
        result['changed'] = True
        if module._diff:
            result['diff'] = dict(before_header='%s (snapshot)' % dest, after_header=module.params['unit'],
                                  before=difference_lines(result['differences'], 'a'),
                                  after=difference_lines(result['differences'], 'b'))
        if module.check_mode:
            module.exit_json(**result)
        save = unit.batch_ok([['snapshot', 'save', dest] + (['--force'] if result['had_snapshot'] else [])])[0]
        result.update(save=save, unit_identity=save['unit'])
    except ZaqctlError as e:
        unit.fail(e, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
