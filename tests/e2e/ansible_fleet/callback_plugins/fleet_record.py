# -*- coding: utf-8 -*-
"""Writes every task result of a playbook run, and each host's totals, as one JSON document to the
file FLEET_RECORD names, for the fleet test to read; the screen output stays the default one."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: fleet_record
type: aggregate
short_description: every task result as JSON, for a test
description: Writes the results and the totals per host to the file that FLEET_RECORD names.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_record'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self._tasks = []

    def _record(self, result, outcome):
        # Ansible hands callbacks the result without its "failed" and "skipped" keys (the event
        # says them): "outcome" keeps them.
        name = result._task.get_name()
        if not self._tasks or self._tasks[-1]['name'] != name:
            self._tasks.append(dict(name=name, hosts={}))
        self._tasks[-1]['hosts'][result._host.get_name()] = dict(result._result, outcome=outcome)

    def v2_runner_on_ok(self, result):
        self._record(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, 'failed')

    def v2_runner_on_skipped(self, result):
        self._record(result, 'skipped')

    def v2_runner_on_unreachable(self, result):
        self._record(result, 'unreachable')

    def v2_playbook_on_stats(self, stats):
        totals = dict((host, stats.summarize(host)) for host in sorted(stats.processed))
        with open(os.environ['FLEET_RECORD'], 'w') as f:
            json.dump(dict(tasks=self._tasks, stats=totals), f, default=str)
