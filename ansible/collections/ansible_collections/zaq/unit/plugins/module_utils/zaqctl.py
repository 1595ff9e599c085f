# SPDX-License-Identifier: Apache-2.0
# What the modules of zaq.unit share: the options that name a unit and its
# keys, one contact with it through `zaqctl --json batch -`, a failure's zaq
# code, and the readers of the files the modules compare with the unit.
#
# Every module runs on the controller and reaches its unit through zaqctl:
# the JSON documents of docs/JSON.md are the contract, and a batch is one
# contact (one identification, one hold of the unit) for every command a
# task needs. Arguments go to zaqctl as a list, never through a shell; the
# table file key and a unit key held in Ansible Vault go through the
# environment, never on a command line, and no secret goes into a result.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import atexit
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile

from ansible.module_utils.basic import AnsibleModule

# The options every module takes (their documentation fragment is in each
# module's DOCUMENTATION, Ansible's own form wanting it there whole).
UNIT_ARGS = dict(
    unit=dict(type='str', required=True),
    unit_key_file=dict(type='path'),
    unit_key=dict(type='str', no_log=True),
    table_key=dict(type='str', no_log=True),
    zaqctl=dict(type='path'),
    app_dir=dict(type='path'),
    timeout=dict(type='int'),
    wait=dict(type='int'),
)

# The longest a task waits for its zaqctl: a unit that does not answer ends
# zaqctl with the link's time-out well before this.
RUN_LIMIT_SECONDS = 600

CODE = re.compile(r'0x[0-9A-Fa-f]{8}')
CODE_NAME = re.compile(r'\b(ZAQ_[A-Z0-9_]+)\b')


def unit_args(**more):
    spec = dict(UNIT_ARGS)
    spec.update(more)
    return spec


def zaq_code(text):
    """The first zaq result code a zaqctl failure names, as {hex, name}
    (either null when the text gives none)."""
    text = text or ''
    code = CODE.search(text)
    name = CODE_NAME.search(text)
    return {'hex': code.group(0).upper().replace('0X', '0x') if code else None,
            'name': name.group(1) if name else None}


class ZaqctlError(Exception):
    """zaqctl failed, or gave no document where one was due."""

    def __init__(self, text, status=None, command=None):
        Exception.__init__(self, text)
        self.text = text
        self.status = status
        self.command = command


class Unit:
    """One unit as the module's options name it, reached through zaqctl."""

    def __init__(self, module):
        self.module = module
        p = module.params
        if p.get('unit_key_file') and p.get('unit_key'):
            module.fail_json(msg='unit_key_file and unit_key both given: give the key one way')
        self.zaqctl = self._find_zaqctl(p.get('zaqctl'))
        self.globals = ['--json', '--unit', p['unit']]
        if p.get('unit_key_file'):
            self.globals += ['--unit-key', p['unit_key_file']]
        if p.get('app_dir'):
            self.globals += ['--app-dir', p['app_dir']]
        if p.get('timeout') is not None:
            self.globals += ['--timeout', str(p['timeout'])]
        if p.get('wait') is not None:
            self.globals += ['--wait', str(p['wait'])]
        self.env = dict(os.environ)
        # Only the keys this task was given: none inherited from the
        # controller's own shell by surprise.
        self.env.pop('ZAQ_UNIT_KEY', None)
        self.env.pop('ZAQ_TABLE_KEY', None)
        if p.get('unit_key'):
            self.env['ZAQ_UNIT_KEY'] = p['unit_key'].strip()
        if p.get('table_key'):
            self.env['ZAQ_TABLE_KEY'] = p['table_key']
        self.contacts = 0

    def _find_zaqctl(self, given):
        if given:
            if not os.access(given, os.X_OK):
                self.module.fail_json(msg='zaqctl %s is not an executable file' % given)
            return given
        found = shutil.which('zaqctl')
        if not found:
            self.module.fail_json(msg='zaqctl is not on the PATH: give its path in the option zaqctl '
                                      '(the inventory variable zaq_zaqctl in the playbooks)')
        return found

    def run(self, args, stdin=None):
        """zaqctl with the unit's global options and ARGS: its exit status,
        the JSON document it printed (None for none) and its stderr."""
        command = [self.zaqctl] + self.globals + list(args)
        self.contacts += 1
        try:
            done = subprocess.run(command, input=stdin, capture_output=True, text=True, env=self.env,
                                  timeout=RUN_LIMIT_SECONDS, stdin=None if stdin is not None else subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise ZaqctlError('zaqctl did not end within %d s' % RUN_LIMIT_SECONDS, command=args)
        except OSError as e:
            raise ZaqctlError('zaqctl could not be started: %s' % e, command=args)
        document = None
        if done.stdout.strip():
            try:
                document = json.loads(done.stdout)
            except ValueError:
                raise ZaqctlError('zaqctl printed no JSON document: %s' % done.stdout[:200], done.returncode, args)
        return done.returncode, document, done.stderr

    def batch(self, lines, keep_going=False):
        """LINES (each a list of words) in one contact. The batch's lines
        as docs/JSON.md gives them, one per line that ran."""
        for words in lines:
            if any('\n' in w or '\r' in w for w in words):
                raise ZaqctlError('a batch line cannot carry a word holding a line break: %r' % (words,))
        text = ''.join(' '.join(shlex.quote(w) for w in words) + '\n' for words in lines)
        args = ['batch', '-'] + (['--keep-going'] if keep_going else [])
        status, document, stderr = self.run(args, stdin=text)
        if document is None:
            raise ZaqctlError(stderr.strip() or 'zaqctl batch printed no document', status, 'batch')
        return document['lines']

    def batch_ok(self, lines):
        """LINES in one contact, every one of which must succeed: their
        documents in order."""
        ran = self.batch(lines)
        for line in ran:
            if line['status'] != 0:
                raise ZaqctlError((line.get('error') or '').strip() or 'exit status %d' % line['status'],
                                  line['status'], line['command'])
        if len(ran) != len(lines):
            raise ZaqctlError('the batch ran %d of %d lines' % (len(ran), len(lines)))
        return [line['document'] for line in ran]

    def fail(self, error, **result):
        """Ends the task with the failure of zaqctl: its text and zaq code."""
        code = zaq_code(error.text)
        msg = error.text
        if error.command:
            msg = '%s: %s' % (error.command, error.text)
        self.module.fail_json(msg=msg, zaq_code=code['hex'], zaq_name=code['name'], status=error.status,
                              stderr=error.text, **result)


def read_text_lines(module, path):
    try:
        with open(path, encoding='utf-8', newline=None) as f:
            return f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        module.fail_json(msg='cannot read %s: %s' % (path, e))


def read_bytes(module, path, limit=16 * 1024 * 1024):
    try:
        with open(path, 'rb') as f:
            data = f.read(limit + 1)
    except OSError as e:
        module.fail_json(msg='cannot read %s: %s' % (path, e))
    if len(data) > limit:
        module.fail_json(msg='%s is larger than %d bytes' % (path, limit))
    return data


class BufferError(Exception):
    pass


def read_buffer(data):
    """A preset or settings buffer: (kind, factory, records), records the
    (name, hex, as_factory) of each variable record in order; as_factory is
    None in a buffer without flags. Refuses what breaks the layout."""
    if len(data) < 18 or data[17:18] != b'\0' or b'\0' in data[:17]:
        raise BufferError('not a preset or settings buffer (its kind line is not 17 bytes)')
    kind_line = data[:17].decode('latin-1')
    kind, version = kind_line[7:15], kind_line[15:17].strip()
    if kind not in ('VERSION ', 'SETTING ') or not version.isdigit():
        raise BufferError('not a preset or settings buffer (kind line %r)' % kind_line)
    at = 18

    def take(n):
        nonlocal at
        if at + n > len(data):
            raise BufferError('the buffer is cut short at byte %d' % at)
        piece = data[at:at + n]
        at += n
        return piece

    def coded():
        n = int.from_bytes(take(2), 'little')
        return take(n)

    factory = None
    flags = kind == 'VERSION ' and int(version) >= 3
    if kind == 'VERSION ':
        factory = coded().decode('cp1252', 'replace')
        for _ in range(4):
            coded()
        coded()
    records = []
    while at < len(data):
        flag = take(1)[0] if flags else None
        name = coded().decode('cp1252', 'replace')
        n = take(1)[0]
        value = take(n).hex().upper()
        records.append((name, value, None if flag is None else flag == 0x55))
    return kind.strip(), factory, records


def temp_dir(module):
    """A folder of this task's own for the files zaqctl writes, removed
    when the module ends."""
    folder = tempfile.mkdtemp(prefix='zaq-ansible-')
    atexit.register(shutil.rmtree, folder, True)
    return folder


def lines_diff(before, after, before_header, after_header):
    return dict(before=''.join(x + '\n' for x in before), after=''.join(x + '\n' for x in after),
                before_header=before_header, after_header=after_header)


def canonical_entry(line, time_fields=()):
    """A table line as zaqctl writes it back: blanks around each field
    taken off, and the whole numbers of TIME_FIELDS without leading zeros."""
    fields = [f.strip() for f in line.split(';')]
    for i in time_fields:
        if i < len(fields) and fields[i].isdigit():
            fields[i] = str(int(fields[i]))
    return ';'.join(fields)


def table_task(module, unit, group, want, have_of, load_args, describe):
    """What the schedule and actions modules share: the unit's table read in
    one contact (HAVE_OF its document), compared with WANT, and the line
    file loaded when they differ, but in check mode."""
    try:
        have = have_of(unit.batch_ok([[group, 'lines']])[0])
    except ZaqctlError as e:
        unit.fail(e)
    result = dict(changed=have != want, src=module.params['src'])
    result['differing'] = describe(have, want)
    if result['changed'] and module._diff:
        result['diff'] = lines_diff(flatten(have), flatten(want), '%s of %s' % (group, module.params['unit']),
                                    module.params['src'])
    if result['changed'] and not module.check_mode:
        try:
            result['load'] = unit.batch_ok([[group, 'load-lines', module.params['src']] + load_args])[0]
        except ZaqctlError as e:
            unit.fail(e, **result)
    else:
        result['load'] = None
    return result


def flatten(table):
    """A table as the lines of its file: a list of lines, or the named lists
    of the action table under their headings."""
    if isinstance(table, dict):
        out = []
        for name, lines in table.items():
            out += ['# %s' % name] + list(lines)
        return out
    return list(table)


def same_value(unit_hex, file_hex):
    """Whether a buffer's value leaves a variable as the unit holds it: a
    shorter value writes the variable's leading bytes only, a longer one is
    cut to the variable's size."""
    n = min(len(unit_hex), len(file_hex))
    return unit_hex[:n] == file_hex[:n]


def entry_differences(have, want, **tag):
    """The entries, numbered from 1, whose lines differ between the unit's
    list HAVE and the file's WANT (None where a list is shorter)."""
    out = []
    for i in range(max(len(have), len(want))):
        a = have[i] if i < len(have) else None
        b = want[i] if i < len(want) else None
        if a != b:
            out.append(dict(tag, entry=i + 1, unit=a, file=b))
    return out


def table_module(group, read_want, have_of, describe):
    """The whole of the schedule and actions modules but their file's form:
    READ_WANT reads the file's lines, HAVE_OF the unit's document."""
    module = AnsibleModule(argument_spec=unit_args(src=dict(type='path', required=True),
                                                   allow_empty=dict(type='bool', default=False)),
                           supports_check_mode=True)
    want = read_want(module, read_text_lines(module, module.params['src']))
    unit = Unit(module)
    result = table_task(module, unit, group, want, have_of,
                        ['--allow-empty'] if module.params['allow_empty'] else [], describe)
    module.exit_json(**result)
