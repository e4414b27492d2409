# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""Runs ridaviz.storage.command on the controller itself: the task's arguments, the password
among them, never go into a module file; the password reaches ridaviz-batch through a pipe."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.module_utils.common.parameters import remove_values
from ansible.plugins.action import ActionBase

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import (
    COMMAND_ARGUMENT_SPEC,
    BatchError,
    run_commands,
)


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(COMMAND_ARGUMENT_SPEC)
    _supports_check_mode = True
    _supports_async = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        validation, args = self.validate_argument_spec(COMMAND_ARGUMENT_SPEC)
        secrets = validation._no_log_values
        try:
            outcome = run_commands(args, check_mode=bool(self._task.check_mode))
        except BatchError as error:
            outcome = dict(failed=True, changed=False, msg=str(error))
        outcome['invocation'] = dict(module_args=args)
        result.update(remove_values(outcome, secrets))
        return result
