# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    # What every module of the collection shares: it runs in its action plugin on the controller,
    # through a client program found there.
    DOCUMENTATION = r'''
options:
  binary:
    description:
      - Path of the client program on the controller, C(ridaviz-batch) for M(ridaviz.storage.command)
        and C(ridaviz) for the certificate modules; found on the controller's PATH when not given.
    type: path
attributes:
  action:
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
  check_mode:
    support: full
  platform:
    platforms: posix
'''
