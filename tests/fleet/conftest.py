# SPDX-License-Identifier: Apache-2.0
"""The fixtures of the tests of the Ansible collection; fleet.py holds
what they share with the benchmark."""

import os
import shutil

import pytest


@pytest.fixture(scope="session")
def ansible_playbook():
    if not os.access("/usr/bin/ansible-playbook", os.X_OK):
        pytest.fail("ansible-playbook is not installed (scripts/install-deps.sh installs ansible-core)")
    if not shutil.which("git"):
        pytest.fail("git is not installed (scripts/install-deps.sh installs it)")
    return "/usr/bin/ansible-playbook"
