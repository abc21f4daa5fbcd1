#!/usr/bin/python
# Runs a program with its arguments exactly as given. ansible.builtin.command passes no shell
# either, but before ansible-core 2.16 it expands $NAME and a leading ~ in every argument, with no
# way to turn that off: a database at /srv/$HOME/OLBRAData.mdb would be looked for elsewhere.

DOCUMENTATION = r"""
module: exact_command
short_description: Run a program with its arguments exactly as given
description:
  - Runs I(program) with I(arguments) without a shell and without expanding variables or C(~) in
    any of them, in the root folder. Fails, as ansible.builtin.command does, when the program ends
    with an exit code other than 0.
options:
  program:
    description: The program, by its full path.
    type: str
    required: true
  arguments:
    description: Its arguments.
    type: list
    elements: str
    default: []
"""

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(
        argument_spec={
            "program": {"type": "str", "required": True},
            "arguments": {"type": "list", "elements": "str", "default": []},
        }
    )
    argv = [module.params["program"]] + module.params["arguments"]
    # The root folder: the folder Ansible was started in may be closed to the user run as.
    rc, stdout, stderr = module.run_command(argv, cwd="/", expand_user_and_vars=False)
    result = {
        "changed": False,
        "cmd": argv,
        "rc": rc,
        "stdout": stdout,
        "stderr": stderr,
        "stdout_lines": stdout.splitlines(),
        "stderr_lines": stderr.splitlines(),
    }
    if rc != 0:
        module.fail_json(msg="non-zero return code", **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
