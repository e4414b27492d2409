# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""Runs ridaviz.storage.certificate_info on the controller: it lists the controller user's
trusted store."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import BatchError
from ansible_collections.ridaviz.storage.plugins.module_utils.certificates import (
    CERTIFICATE_INFO_ARGUMENT_SPEC,
    Client,
)


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(CERTIFICATE_INFO_ARGUMENT_SPEC)
    _supports_check_mode = True
    _supports_async = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        dummy, args = self.validate_argument_spec(CERTIFICATE_INFO_ARGUMENT_SPEC)
        try:
            result.update(changed=False, certificates=Client(args['binary']).certificates())
        except BatchError as error:
            result.update(failed=True, changed=False, msg=str(error))
        return result
