# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""Runs ridaviz.storage.certificate_info on the controller: it lists the controller user's
trusted store."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.ridaviz.storage.plugins.module_utils.certificates import (
    CERTIFICATE_INFO_ARGUMENT_SPEC,
    Client,
)
from ansible_collections.ridaviz.storage.plugins.plugin_utils.controller_action import ControllerAction


class ActionModule(ControllerAction):
    ARGUMENT_SPEC = CERTIFICATE_INFO_ARGUMENT_SPEC
    _VALID_ARGS = frozenset(CERTIFICATE_INFO_ARGUMENT_SPEC)

    def work(self, args, check_mode):
        return dict(changed=False, certificates=Client(args['binary']).certificates())
