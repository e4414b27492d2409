#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: certificate_info
short_description: List the trusted certificates on the controller
version_added: 1.0.0
description:
  - Lists the trusted certificate store of the controller user (C(ridaviz -certList)), the store that
    M(ridaviz.storage.command) consults when a task gives no I(fingerprint).
  - "The work always runs on the controller, in this module's action plugin; use C(connection: local)
    or C(delegate_to: localhost)."
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - ridaviz.storage.controller
attributes:
  diff_mode:
    support: N/A
seealso:
  - module: ridaviz.storage.certificate
author:
  - ridaviz developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: What the controller trusts
  hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: List the store
      ridaviz.storage.certificate_info:
      register: store
    - name: Show the fingerprints
      ansible.builtin.debug:
        msg: "{{ store.certificates | map(attribute='sha256') }}"
'''

RETURN = r'''
certificates:
  description: The stored certificates, in the order C(ridaviz -certList) lists them.
  returned: success
  type: list
  elements: dict
  contains:
    issuer:
      description: The issuer's distinguished name.
      type: str
      sample: CN=127.0.0.1
    subject:
      description: The subject's distinguished name.
      type: str
      sample: CN=127.0.0.1
    valid_from:
      description: Start of the validity, UTC.
      type: str
      sample: "2026-12-12 20:13:25 Z"
    valid_to:
      description: End of the validity, UTC.
      type: str
      sample: "2027-12-13 20:13:25 Z"
    serial:
      description: The serial number in hex.
      type: str
      sample: 1F2FBB39623D5DC8348AAF89BF5A85F01586B3CF
    id:
      description: The id that M(ridaviz.storage.certificate) deletes by. It names; it proves nothing.
      type: str
      sample: "4279104166"
    sha256:
      description: The SHA-256 fingerprint of the certificate, colon-separated hex pairs.
      type: str
      sample: "AD:A0:42:2F:B3:FF:67:0E:EE:E0:14:46:3A:C1:C4:44:13:D6:88:F9:C9:89:E1:99:10:B6:33:F1:47:09:8B:86"
'''

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.ridaviz.storage.plugins.module_utils.certificates import CERTIFICATE_INFO_ARGUMENT_SPEC


def main():
    # The action plugin of the same name does the work on the controller; this runs only when the
    # module is started some other way.
    module = AnsibleModule(argument_spec=CERTIFICATE_INFO_ARGUMENT_SPEC, supports_check_mode=True)
    module.fail_json(msg='ridaviz.storage.certificate_info runs through its action plugin on the controller')


if __name__ == '__main__':
    main()
