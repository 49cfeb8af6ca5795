#!/usr/bin/env python3
"""Writes the stand-in runtime's base classes from the pinned WebView2.h.

For each interface named on the command line, Unmodeled<Interface> implements every method of
that interface and of the interfaces it extends (IUnknown aside): each records its
"Interface::Method" as a call the stand-in does not model and answers E_NOTIMPL. The objects of
the stand-in derive from these and override only what they model, so a method the shell starts
to use shows up by name instead of as a crash in an empty vtable slot.

    generate_bases.py HEADER OUTPUT INTERFACE...

OUTPUT is rewritten only when its text changes, so a configure does not rebuild the stand-in.
"""

import pathlib
import re
import sys

# MIDL writes each C++ interface as
#     MIDL_INTERFACE("uuid")
#     Name : public Base
#     {
#     public:
#         virtual /* [comment] */ HRESULT STDMETHODCALLTYPE Method(
#             /* [in] */ Type name, ...) = 0;
#     };
INTERFACE_RE = re.compile(
    r'MIDL_INTERFACE\("[^"]*"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
METHOD_RE = re.compile(r'^virtual\s+(.+?)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*)\)\s*=\s*0$', re.S)
COMMENT_RE = re.compile(r'/\*.*?\*/', re.S)


class HeaderError(Exception):
    pass


def read_interfaces(text):
    """Interface name -> (base name, [(return type, method, parameters)])."""
    interfaces = {}
    for name, base, body in INTERFACE_RE.findall(text):
        methods = []
        for declaration in COMMENT_RE.sub(' ', body).split(';'):
            declaration = ' '.join(declaration.split())
            if not declaration:
                continue
            match = METHOD_RE.match(declaration)
            if not match:
                raise HeaderError(f'{name}: cannot read "{declaration}"')
            result, method, parameters = match.groups()
            methods.append((result, method, parameters.strip()))
        interfaces[name] = (base, methods)
    if not interfaces:
        raise HeaderError('no interface found: is it WebView2.h?')
    return interfaces


def chain(interfaces, name):
    """The interface and those it extends, most derived first, IUnknown left out."""
    names = []
    while name != 'IUnknown':
        if name not in interfaces:
            raise HeaderError(f'{name} is not an interface of the header')
        names.append(name)
        name = interfaces[name][0]
    return names


def write_base(interfaces, name):
    names = chain(interfaces, name)
    ids = '\n               || '.join(f'IsEqualIID(iid, __uuidof(::{n}))' for n in names)
    lines = [
        f'template <>',
        f'class Unmodeled<::{name}> : public ::{name} {{',
        f'  public:',
        f'    static bool implements(REFIID iid) {{',
        f'        return {ids};',
        f'    }}',
    ]
    seen = set()
    for declaring in reversed(names):
        for result, method, parameters in interfaces[declaring][1]:
            if (method, parameters) in seen:
                continue
            seen.add((method, parameters))
            call = f'unmodeled_call("{declaring}::{method}")'
            body = f'return {call};' if result == 'HRESULT' else f'{call};\n        return {{}};'
            lines.append(f'    {result} STDMETHODCALLTYPE {method}({parameters}) override {{')
            lines.append(f'        {body}')
            lines.append(f'    }}')
    lines.append('};')
    return '\n'.join(lines)


def generate(header, names):
    interfaces = read_interfaces(header.read_text(encoding='utf-8', errors='replace'))
    parts = [
        f'// Generated from {header.name} by generate_bases.py: do not edit.',
        '#pragma once',
        '',
        '#include <webview2_sdk.h>',
        '',
        'namespace vorn::test::webview2 {',
        '',
        '// Records a call of a method the stand-in does not model; answers E_NOTIMPL.',
        'HRESULT unmodeled_call(const char* method);',
        '',
        'template <class Interface>',
        'class Unmodeled;',
        '',
        '// Parameter names are kept as the header gives them, and no stub reads them.',
        '#pragma GCC diagnostic push',
        '#pragma GCC diagnostic ignored "-Wunused-parameter"',
    ]
    for name in dict.fromkeys(names):
        parts += ['', write_base(interfaces, name)]
    parts += ['', '#pragma GCC diagnostic pop', '', '}  // namespace vorn::test::webview2', '']
    return '\n'.join(parts)


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    header, output = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    try:
        text = generate(header, argv[3:])
    except (HeaderError, OSError) as error:
        print(f'generate_bases.py: {header}: {error}', file=sys.stderr)
        return 1
    if not output.exists() or output.read_text(encoding='utf-8') != text:
        output.write_text(text, encoding='utf-8')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
