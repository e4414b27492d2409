#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: certificate
short_description: Trust or distrust a storage system's certificate on the controller
version_added: 1.0.0
description:
  - Manages the trusted certificate store of the controller user through C(ridaviz), the store that
    M(ridaviz.storage.command) consults when a task gives no I(fingerprint).
  - C(state=present) imports the certificates of a file (C(ridaviz -certImport)); C(state=absent)
    deletes a stored certificate by its id (C(ridaviz -certDel)).
  - Idempotent; a certificate that is already trusted, or an id that is not stored, reports no change.
  - "The work always runs on the controller, in this module's action plugin; use C(connection: local)
    or C(delegate_to: localhost), and C(run_once: true) when many hosts share the controller."
options:
  state:
    description: Whether the certificates should be trusted or not.
    type: str
    choices: [present, absent]
    default: present
  path:
    description:
      - A file on the controller holding one certificate in PEM or DER, several PEM certificates, or
        a PKCS 7 message in PEM or DER. Required with C(state=present).
      - Check its SHA-256 with the storage system's administrator before trusting it.
    type: path
  id:
    description: The id of a stored certificate, as M(ridaviz.storage.certificate_info) returns it. Required with C(state=absent).
    type: str
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - ridaviz.storage.controller
attributes:
  check_mode:
    support: full
    details:
      - For a PKCS 7 message the prediction is a change unless the store can be compared by its fingerprints.
  diff_mode:
    support: none
seealso:
  - module: ridaviz.storage.certificate_info
  - module: ridaviz.storage.command
author:
  - ridaviz developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Trust the storage systems' certificates once, on the controller
  hosts: storage
  connection: local
  gather_facts: false
  tasks:
    - name: Import the certificate the administrator gave
      ridaviz.storage.certificate:
        path: "certificates/{{ inventory_hostname }}.pem"
        state: present

- name: Distrust a certificate
  hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: Find it by its SHA-256
      ridaviz.storage.certificate_info:
      register: store
    - name: Delete it
      ridaviz.storage.certificate:
        id: "{{ item.id }}"
        state: absent
      loop: "{{ store.certificates | selectattr('sha256', 'equalto', old_fingerprint) }}"
'''

RETURN = r'''
fingerprints:
  description:
    - With C(state=present), the SHA-256 fingerprints of the file's certificates, or of those the
      import added when the file could only be read by C(ridaviz) itself (a PKCS 7 message).
  returned: when state is present
  type: list
  elements: str
  sample: ["AD:A0:42:2F:B3:FF:67:0E:EE:E0:14:46:3A:C1:C4:44:13:D6:88:F9:C9:89:E1:99:10:B6:33:F1:47:09:8B:86"]
'''

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.ridaviz.storage.plugins.module_utils.certificates import (
    CERTIFICATE_ARGUMENT_SPEC,
    CERTIFICATE_REQUIRED_IF,
)


def main():
    # The action plugin of the same name does the work on the controller; this runs only when the
    # module is started some other way.
    module = AnsibleModule(argument_spec=CERTIFICATE_ARGUMENT_SPEC, required_if=CERTIFICATE_REQUIRED_IF,
                           supports_check_mode=True)
    module.fail_json(msg='ridaviz.storage.certificate runs through its action plugin on the controller')


if __name__ == '__main__':
    main()
