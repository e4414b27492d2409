# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""Runs ridaviz.storage.command on the controller itself: the task's arguments, the password
among them, never go into a module file; the password reaches ridaviz-batch through a pipe."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import COMMAND_ARGUMENT_SPEC, run_commands
from ansible_collections.ridaviz.storage.plugins.plugin_utils.controller_action import ControllerAction


class ActionModule(ControllerAction):
    ARGUMENT_SPEC = COMMAND_ARGUMENT_SPEC
    _VALID_ARGS = frozenset(COMMAND_ARGUMENT_SPEC)

    def work(self, args, check_mode):
        return run_commands(args, check_mode=check_mode)
