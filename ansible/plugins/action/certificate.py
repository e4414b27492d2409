# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""Runs ridaviz.storage.certificate on the controller: the trusted store it changes is the one
the controller's ridaviz-batch runs consult."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import BatchError
from ansible_collections.ridaviz.storage.plugins.module_utils.certificates import (
    CERTIFICATE_ARGUMENT_SPEC,
    CERTIFICATE_REQUIRED_IF,
    Client,
    delete_certificate,
    import_certificate,
)


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(CERTIFICATE_ARGUMENT_SPEC)
    _supports_check_mode = True
    _supports_async = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        dummy, args = self.validate_argument_spec(CERTIFICATE_ARGUMENT_SPEC,
                                                  required_if=CERTIFICATE_REQUIRED_IF)
        check_mode = bool(self._task.check_mode)
        try:
            client = Client(args['binary'])
            if args['state'] == 'present':
                changed, fingerprints = import_certificate(client, args['path'], check_mode)
                result.update(changed=changed, fingerprints=fingerprints)
            else:
                result.update(changed=delete_certificate(client, args['id'], check_mode))
        except BatchError as error:
            result.update(failed=True, changed=False, msg=str(error))
        result['invocation'] = dict(module_args=args)
        return result
