#!/usr/bin/env python3
"""Checks a deliverable's bundle Info.plist with a real property-list parser.

    check_plist.py PLIST --executable NAME --identifier ID --version X.Y.Z
        [--clap-module FILE]
        [--au-type CODE --au-subtype CODE --au-manufacturer CODE --au-name TEXT
         --au-factory SYMBOL [--au-module FILE]]

With --clap-module, the module is loaded and its descriptor's id and version must
be the bundle's; with --au-module, the module must export the named factory.
Prints every fault and exits with status 1 when there is one.
"""

import argparse
import ctypes
import plistlib
import re
import sys

faults = []


def expect(condition, message):
    if not condition:
        faults.append(message)


def expect_string(where, key, expected=None):
    value = where.get(key)
    if not isinstance(value, str):
        faults.append(f"{key}: {value!r} is not a string")
        return None
    if expected is not None:
        expect(value == expected, f"{key}: {value!r}, expected {expected!r}")
    return value


def version_number(version):
    """major << 16 | minor << 8 | patch, or None when not three numbers of 0 to 255."""
    if not isinstance(version, str):
        return None
    match = re.fullmatch(r"([0-9]+)\.([0-9]+)\.([0-9]+)", version)
    if not match:
        return None
    parts = [int(p) for p in match.groups()]
    if any(p > 255 for p in parts):
        return None
    return parts[0] << 16 | parts[1] << 8 | parts[2]


def four_char_code(value):
    return isinstance(value, str) and len(value) == 4 and all(" " <= c <= "~" for c in value)


def check_bundle(plist, args):
    expect_string(plist, "CFBundleExecutable", args.executable)
    expect_string(plist, "CFBundleIdentifier", args.identifier)
    expect_string(plist, "CFBundlePackageType", "BNDL")
    expect_string(plist, "CFBundleInfoDictionaryVersion", "6.0")
    expect_string(plist, "CFBundleName")
    expect_string(plist, "CFBundleShortVersionString", args.version)
    expect_string(plist, "CFBundleVersion", args.version)
    expect(version_number(args.version) is not None,
           f"version {args.version!r} is not major.minor.patch of 0 to 255")


class ClapVersion(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint32), ("minor", ctypes.c_uint32),
                ("revision", ctypes.c_uint32)]


class ClapDescriptor(ctypes.Structure):
    _fields_ = [("clap_version", ClapVersion)] + [
        (name, ctypes.c_char_p) for name in
        ("id", "name", "vendor", "url", "manual_url", "support_url", "version", "description")
    ] + [("features", ctypes.c_void_p)]


class ClapFactory(ctypes.Structure):
    _fields_ = [
        ("get_plugin_count", ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)),
        ("get_plugin_descriptor",
         ctypes.CFUNCTYPE(ctypes.POINTER(ClapDescriptor), ctypes.c_void_p, ctypes.c_uint32)),
        ("create_plugin", ctypes.c_void_p),
    ]


class ClapEntry(ctypes.Structure):
    _fields_ = [
        ("clap_version", ClapVersion),
        ("init", ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_char_p)),
        ("deinit", ctypes.CFUNCTYPE(None)),
        ("get_factory", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)),
    ]


def check_clap_module(path, args):
    """The descriptors the module reports carry the bundle's identifier and version."""
    entry = ClapEntry.in_dll(ctypes.CDLL(path), "clap_entry")
    if not entry.init(path.encode()):
        faults.append(f"{path}: clap_entry.init failed")
        return
    try:
        factory_ptr = entry.get_factory(b"clap.plugin-factory")
        if not factory_ptr:
            faults.append(f"{path}: no plug-in factory")
            return
        factory = ClapFactory.from_address(factory_ptr)
        count = factory.get_plugin_count(factory_ptr)
        expect(count >= 1, f"{path}: no plug-ins")
        ids = []
        for i in range(count):
            desc = factory.get_plugin_descriptor(factory_ptr, i).contents
            ids.append(desc.id.decode())
            expect(desc.version.decode() == args.version,
                   f"{path}: plug-in {desc.id!r} has version {desc.version!r}, "
                   f"the bundle {args.version!r}")
        expect(args.identifier in ids,
               f"{path}: the bundle identifier {args.identifier!r} is none of {ids}")
    finally:
        entry.deinit()


def check_audio_unit(plist, args):
    components = plist.get("AudioComponents")
    if not isinstance(components, list) or len(components) != 1:
        faults.append(f"AudioComponents: {components!r} is not a list of one entry")
        return
    component = components[0]
    if not isinstance(component, dict):
        faults.append(f"AudioComponents[0]: {component!r} is not a dictionary")
        return
    for key, expected in (("type", args.au_type), ("subtype", args.au_subtype),
                          ("manufacturer", args.au_manufacturer)):
        value = expect_string(component, key, expected)
        expect(value is None or four_char_code(value),
               f"{key}: {value!r} is not four printable ASCII characters")
    name = expect_string(component, "name", args.au_name)
    expect(name is None or re.fullmatch(r"[^:]+: \S.*", name),
           f"name: {name!r} is not 'Manufacturer: Name'")
    version = component.get("version")
    # A plist <true/> reads as bool, which Python counts as an int.
    expect(isinstance(version, int) and not isinstance(version, bool),
           f"version: {version!r} is not an integer")
    expected = version_number(args.version)
    expect(version == expected, f"version: {version!r}, expected {expected} for {args.version}")
    expect_string(component, "factoryFunction", args.au_factory)


def check(plist, args):
    """The faults of a parsed property list against the expected identity."""
    faults.clear()
    check_bundle(plist, args)
    if args.au_type is not None:
        check_audio_unit(plist, args)
    return list(faults)


def parse_args(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("plist")
    parser.add_argument("--executable", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--clap-module")
    parser.add_argument("--au-type")
    parser.add_argument("--au-subtype")
    parser.add_argument("--au-manufacturer")
    parser.add_argument("--au-name")
    parser.add_argument("--au-factory")
    parser.add_argument("--au-module")
    return parser.parse_args(argv)


def main():
    args = parse_args(sys.argv[1:])

    try:
        with open(args.plist, "rb") as file:
            plist = plistlib.load(file)
    except (OSError, plistlib.InvalidFileException, ValueError) as error:
        print(f"{args.plist}: {error}", file=sys.stderr)
        return 1
    if not isinstance(plist, dict):
        print(f"{args.plist}: the top level is not a dictionary", file=sys.stderr)
        return 1

    check(plist, args)
    if args.clap_module:
        check_clap_module(args.clap_module, args)
    if args.au_module and args.au_factory:
        expect(hasattr(ctypes.CDLL(args.au_module), args.au_factory),
               f"{args.au_module} does not export {args.au_factory!r}")

    for fault in faults:
        print(f"{args.plist}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
