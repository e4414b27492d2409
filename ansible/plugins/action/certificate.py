# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""Runs ridaviz.storage.certificate on the controller: the trusted store it changes is the one
the controller's ridaviz-batch runs consult."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.ridaviz.storage.plugins.module_utils.certificates import (
    CERTIFICATE_ARGUMENT_SPEC,
    CERTIFICATE_REQUIRED_IF,
    Client,
    delete_certificate,
    import_certificate,
)
from ansible_collections.ridaviz.storage.plugins.plugin_utils.controller_action import ControllerAction


class ActionModule(ControllerAction):
    ARGUMENT_SPEC = CERTIFICATE_ARGUMENT_SPEC
    REQUIRED_IF = CERTIFICATE_REQUIRED_IF
    _VALID_ARGS = frozenset(CERTIFICATE_ARGUMENT_SPEC)

    def work(self, args, check_mode):
        client = Client(args['binary'])
        if args['state'] == 'present':
            changed, fingerprints = import_certificate(client, args['path'], check_mode)
            return dict(changed=changed, fingerprints=fingerprints)
        return dict(changed=delete_certificate(client, args['id'], check_mode))
