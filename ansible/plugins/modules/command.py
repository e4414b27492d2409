#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: command
short_description: Run management commands on one storage system over one connection
version_added: 1.0.0
description:
  - Runs a list of management commands on one storage system through C(ridaviz-batch --json), over
    one connection and one TLS handshake, and returns the batch's JSON record of each command.
  - "The work always runs on the controller, in this module's action plugin; use C(connection: local)
    or C(delegate_to: localhost) and C(gather_facts: false) for the plays that use it."
  - The password reaches C(ridaviz-batch) only through a pipe (C(--password-fd)); it is never in an
    argument vector, the environment, a file, the result or Ansible's log. No module file holding
    the task's arguments is written, whatever the C(pipelining) setting.
  - A run never asks anything. With I(fingerprint) only the certificate with that SHA-256 is
    accepted; without it, the trusted certificate store of the controller user decides and an
    unknown certificate is refused (C(-sslPolicy reject)).
options:
  host:
    description: Address or name of the storage system's management service.
    type: str
    required: true
  port:
    description: Port of the management service; the client's default port when not given.
    type: int
  http:
    description: Use plain HTTP instead of HTTPS. The credentials then cross the network in the clear.
    type: bool
    default: false
  user:
    description: User name; without it, the user name saved with C(ridaviz -saveUser) for the target.
    type: str
  password:
    description:
      - Password of I(user), best kept in Ansible Vault.
      - Without it, the password saved with C(ridaviz -saveUser) for the target is used.
    type: str
  fingerprint:
    description:
      - The SHA-256 fingerprint of the storage system's certificate, 32 hex pairs with or without
        colons, in any case (as C(openssl x509 -noout -fingerprint -sha256) prints it).
      - Any other certificate is refused before anything is sent, and the store is not consulted.
      - Without it, only a certificate in the controller user's trusted store is accepted
        (see M(ridaviz.storage.certificate)).
    type: str
  commands:
    description:
      - The management commands, one per item, each as a line of C(ridaviz-batch) (an object path
        and its qualifiers, quoted as in a POSIX shell, nothing expanded).
      - Blank items and items beginning with C(#) are skipped.
    type: list
    elements: str
    required: true
  confirm:
    description:
      - Answer the server's confirmation questions with yes (C(-silent)), so that deletions go ahead.
      - Without it, a command that needs a confirmation fails, since nobody can be asked.
    type: bool
    default: false
  keep_going:
    description: Run every command even after one failed (C(--keep-going)); the task still fails.
    type: bool
    default: false
  read_only:
    description:
      - The commands change nothing (C(show) commands). The task then never reports a change,
        and the commands also run in check mode.
    type: bool
    default: false
  timeout:
    description: Limit of each exchange with the server in seconds (C(-t)), 1 to 2147483647.
    type: int
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - ridaviz.storage.controller
attributes:
  check_mode:
    support: full
    details:
      - In check mode nothing is sent, unless I(read_only) is true. The lines are checked locally by
        C(ridaviz-batch --check), which connects nowhere, and C(results) holds each line's verdict.
  diff_mode:
    support: none
notes:
  - Runs on the controller only, with the controller user's trusted store and saved credentials.
  - C(ridaviz-batch) must be installed on the controller (the C(ridaviz) Debian package).
seealso:
  - module: ridaviz.storage.certificate
  - module: ridaviz.storage.certificate_info
author:
  - ridaviz developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Inventory of every storage system
  hosts: storage
  connection: local
  gather_facts: false
  tasks:
    - name: Read the general settings
      ridaviz.storage.command:
        host: "{{ storage_address }}"
        user: admin
        password: "{{ storage_password }}"
        fingerprint: "{{ storage_fingerprint }}"
        read_only: true
        commands:
          - /sys/general show
          - /stor/pool show -output csv
      register: general

- name: A pool on a group of systems
  hosts: storage
  gather_facts: false
  tasks:
    - name: Create the pool, deleting an old one without asking
      ridaviz.storage.command:
        host: "{{ storage_address }}"
        user: admin
        password: "{{ storage_password }}"
        fingerprint: "{{ storage_fingerprint }}"
        confirm: true
        commands:
          - /stor/pool delete -name scratch
          - /stor/pool create -name scratch -disks 2 -raid raid10
      delegate_to: localhost
'''

RETURN = r'''
results:
  description:
    - The JSON record of each command as C(ridaviz-batch --json) writes it, unchanged, in order.
    - In check mode (without I(read_only)) the verdict of each line from C(ridaviz-batch --check).
  returned: always
  type: list
  elements: dict
  contains:
    line:
      description: The line number of the command, from 1.
      type: int
    command:
      description: The command as given.
      type: str
    code:
      description: The result code (0 for success); in a check the code the line would be refused with, else 0.
      type: int
    code_hex:
      description: The result code in its C(0x) form.
      type: str
    result:
      description: The result text, or the failure text.
      type: str
    data:
      description: The answer's DATA text.
      type: str
    status:
      description: The exit status a separate run would have had; in a check 0 for a line that passes.
      type: int
    detail:
      description: Why the command or line failed, when known.
      type: str
      returned: when there is a reason
    verdict:
      description: In a check, C(run), C(skip) (blank or comment) or C(refused).
      type: str
      returned: in check mode
    words:
      description: In a check, for a line that would run, the command start and its qualifiers as they would be sent.
      type: list
      elements: str
      returned: in check mode
  sample:
    - line: 1
      command: /sys/general show
      code: 0
      code_hex: "0x0"
      result: Operation completed successfully.
      data: "Name: ..."
      status: 0
rc:
  description: The exit status of C(ridaviz-batch).
  returned: always
  type: int
  sample: 0
stderr_lines:
  description: What C(ridaviz-batch) wrote to standard error, one item a line.
  returned: always
  type: list
  elements: str
  sample: []
changed:
  description: Whether a command succeeded; never for I(read_only) commands. In check mode whether commands would run.
  returned: always
  type: bool
failed:
  description: Whether a command failed, a line was refused or the batch failed itself.
  returned: always
  type: bool
msg:
  description: A summary; on failure each failed line with its reason, and for a refused certificate its SHA-256.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import COMMAND_ARGUMENT_SPEC


def main():
    # The action plugin of the same name does the work on the controller; this runs only when the
    # module is started some other way.
    module = AnsibleModule(argument_spec=COMMAND_ARGUMENT_SPEC, supports_check_mode=True)
    module.fail_json(msg='ridaviz.storage.command runs through its action plugin on the controller')


if __name__ == '__main__':
    main()
