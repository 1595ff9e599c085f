# SPDX-License-Identifier: Apache-2.0
# The tests' report of a playbook run: one JSON document on standard output
# when the run ends, each task with every host's result, and the counts by
# host. ansible-core brings no such callback of its own.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: fleet_report
type: stdout
short_description: the run as one JSON document, for the tests
description:
  - Each play, each task with every host's result, and the counts by host.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'fleet_report'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.plays = []

    def v2_playbook_on_play_start(self, play):
        self.plays.append({'play': {'name': play.get_name()}, 'tasks': []})

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.plays[-1]['tasks'].append({'task': {'name': task.get_name()}, 'hosts': {}})

    def _record(self, result, **more):
        found = dict(self._clean_results_copy(result._result), **more)
        self.plays[-1]['tasks'][-1]['hosts'][result._host.get_name()] = found

    def _clean_results_copy(self, result):
        copy = dict(result)
        self._clean_results(copy, 'zaq')
        return copy

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        summary = dict((host, stats.summarize(host)) for host in sorted(stats.processed.keys()))
        self._display.display(json.dumps({'plays': self.plays, 'stats': summary}, sort_keys=True, default=str))
