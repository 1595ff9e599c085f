# SPDX-License-Identifier: Apache-2.0
# The options with which every module of zaq.unit names its unit and keys.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  unit:
    description:
      - The unit, as C(zaqctl --unit) takes it, most often its network address
        C(zaq://HOST:PORT) (a unit image file or a built-in unit name work too).
      - In the playbooks of this collection it is the inventory variable C(zaq_unit).
    type: str
    required: true
  unit_key_file:
    description:
      - The unit's key file, readable by its owner alone (mode 0600), given to
        zaqctl as C(--unit-key).
      - In the playbooks, the inventory variable C(zaq_unit_key_file).
    type: path
  unit_key:
    description:
      - The unit's key line itself (C(zaq-unit-key ...)), for a key kept in
        Ansible Vault. It reaches zaqctl through its environment
        (C(ZAQ_UNIT_KEY)), never its command line, and is never logged.
      - Give I(unit_key_file) or I(unit_key), not both.
    type: str
  table_key:
    description:
      - The table file key that seals the password, action and scheduler
        images. It reaches zaqctl through its environment (C(ZAQ_TABLE_KEY))
        and is never logged. Without it zaqctl's own setting applies.
    type: str
  zaqctl:
    description:
      - The zaqctl program. Default the C(zaqctl) found on the controller's C(PATH).
    type: path
  app_dir:
    description:
      - zaqctl's host folder (C(--app-dir)), where it keeps its change log and
        change records. Default its own (C($ZAQ_HOME), ...).
    type: path
  timeout:
    description:
      - Seconds each call to the unit may take (C(--timeout)). Default zaqctl's (5).
    type: int
  wait:
    description:
      - Seconds to wait for a unit that another session holds (C(--wait)). Default zaqctl's (5).
    type: int
notes:
  - Runs on the controller (C(connection=local)); every contact with the unit
    is one C(zaqctl --json batch), whose JSON documents are the results.
  - A task that fails returns the zaq result code in I(zaq_code) (hex) and
    I(zaq_name), and zaqctl's text in I(msg).
'''
