#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A unit's action table from a line file of the controller.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: actions
short_description: Bring a unit's action table to a line file
description:
  - Reads the unit's action table (C(zaqctl actions lines)) and, when it
    differs from the line file I(src), loads the file
    (C(zaqctl actions load-lines)), which checks every line before anything is
    written, so that one wrong line writes nothing.
  - Lines compare exactly, as C(zaqctl actions lines) writes them.
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment:
  - zaq.unit.unit
  - zaq.unit.table
options:
  src:
    description:
      - The line file on the controller, as C(zaqctl actions lines) writes
        it, where a line C(# inputs) opens the input list and C(# outputs) the
        output list, one entry a line, blank lines skipped.
    type: path
    required: true
'''

EXAMPLES = r'''
- name: The group's action table
  zaq.unit.actions:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    src: tables/actions.lines
  diff: true
'''

RETURN = r'''
differing:
  description: The entries whose lines differ, by list (inputs, outputs) and place from 1, with the unit's line and the file's.
  returned: success
  type: list
  elements: dict
  sample: [{"list": "inputs", "entry": 2, "unit": "Action;WriteVar;Bypass;1;0", "file": "None;;;;"}]
load:
  description: The document of C(zaqctl actions load-lines) (docs/JSON.md), null when nothing was loaded.
  returned: success
  type: dict
'''

from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import entry_differences, table_module

LISTS = ('inputs', 'outputs')


def read_lists(module, lines):
    lists = dict((name, []) for name in LISTS)
    current = None
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if not text:
            continue
        if text.startswith('#'):
            name = text[1:].strip()
            if name not in lists:
                module.fail_json(msg="%s line %d: '%s' is neither '# inputs' nor '# outputs'"
                                 % (module.params['src'], number, text))
            current = name
            continue
        if current is None:
            module.fail_json(msg="%s line %d: an entry before '# inputs' or '# outputs'" % (module.params['src'], number))
        lists[current].append(text)
    return lists


def describe(have, want):
    out = []
    for name in LISTS:
        out += entry_differences(have[name], want[name], list=name)
    return out


def main():
    table_module('actions', read_lists, lambda doc: dict((name, list(doc[name])) for name in LISTS), describe)


if __name__ == '__main__':
    main()
