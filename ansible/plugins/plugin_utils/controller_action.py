# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""The action plugins' common run: the task's arguments are checked against the module's argument
spec, the work runs on the controller, a failure of the client becomes the task's message, and
every no_log value is removed from what goes back."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.module_utils.common.parameters import remove_values
from ansible.plugins.action import ActionBase

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import BatchError


class ControllerAction(ActionBase):
    """A module that runs in its action plugin. A subclass sets ARGUMENT_SPEC (and _VALID_ARGS from
    it), REQUIRED_IF when it has one, and work(args, check_mode) returning the task's result."""

    TRANSFERS_FILES = False
    _supports_check_mode = True
    _supports_async = False
    ARGUMENT_SPEC = {}
    REQUIRED_IF = ()

    def work(self, args, check_mode):
        raise NotImplementedError

    def run(self, tmp=None, task_vars=None):
        result = super(ControllerAction, self).run(tmp, task_vars)
        del tmp
        validation, args = self.validate_argument_spec(self.ARGUMENT_SPEC, required_if=list(self.REQUIRED_IF))
        try:
            outcome = self.work(args, bool(self._task.check_mode))
        except BatchError as error:
            outcome = dict(failed=True, changed=False, msg=str(error))
        outcome['invocation'] = dict(module_args=args)
        result.update(remove_values(outcome, validation._no_log_values))
        return result
