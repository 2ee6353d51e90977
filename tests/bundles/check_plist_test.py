#!/usr/bin/env python3
"""The plist checker refuses each way a registration can go wrong."""

import copy
import plistlib
import unittest

import check_plist

ARGS = check_plist.parse_args([
    "Info.plist", "--executable", "Halvex", "--identifier", "labs.orvane.halvex.audiounit",
    "--version", "1.2.3", "--au-type", "aufx", "--au-subtype", "Hlvx",
    "--au-manufacturer", "Orvn", "--au-name", "Orvane Labs: Halvex",
    "--au-factory", "HalvexFactory",
])

GOOD = {
    "CFBundleExecutable": "Halvex",
    "CFBundleIdentifier": "labs.orvane.halvex.audiounit",
    "CFBundleInfoDictionaryVersion": "6.0",
    "CFBundleName": "Halvex",
    "CFBundlePackageType": "BNDL",
    "CFBundleShortVersionString": "1.2.3",
    "CFBundleVersion": "1.2.3",
    "AudioComponents": [{
        "type": "aufx",
        "subtype": "Hlvx",
        "manufacturer": "Orvn",
        "name": "Orvane Labs: Halvex",
        "version": 66051,
        "factoryFunction": "HalvexFactory",
    }],
}


def component(key, value):
    def change(plist):
        plist["AudioComponents"][0][key] = value
    return change


def bundle(key, value):
    def change(plist):
        if value is None:
            del plist[key]
        else:
            plist[key] = value
    return change


class CheckPlist(unittest.TestCase):
    def test_a_good_registration_passes_through_a_written_plist(self):
        self.assertEqual(check_plist.check(plistlib.loads(plistlib.dumps(GOOD)), ARGS), [])

    def test_each_fault_is_reported(self):
        cases = [
            ("executable", bundle("CFBundleExecutable", "halvex"), "CFBundleExecutable"),
            ("missing identifier", bundle("CFBundleIdentifier", None), "CFBundleIdentifier"),
            ("application", bundle("CFBundlePackageType", "APPL"), "CFBundlePackageType"),
            ("short version", bundle("CFBundleShortVersionString", "1.2"),
             "CFBundleShortVersionString"),
            ("version as a number", bundle("CFBundleVersion", 1), "CFBundleVersion"),
            ("two components", lambda p: p["AudioComponents"].append({}), "AudioComponents"),
            ("no components", bundle("AudioComponents", []), "AudioComponents"),
            ("five-character subtype", component("subtype", "Hlvxx"), "subtype"),
            ("three-character type", component("type", "afx"), "type"),
            ("non-ASCII manufacturer", component("manufacturer", "Orv\u00e9"), "manufacturer"),
            ("name without manufacturer", component("name", "Halvex"), "name"),
            ("version as text", component("version", "66051"), "version"),
            ("version as a boolean", component("version", True), "version"),
            ("version of another release", component("version", 256), "version"),
            ("other factory", component("factoryFunction", "SluiceFactory"), "factoryFunction"),
        ]
        for label, change, key in cases:
            with self.subTest(label):
                plist = copy.deepcopy(GOOD)
                change(plist)
                faults = check_plist.check(plist, ARGS)
                self.assertTrue(any(f.startswith(key) for f in faults), faults)

    def test_versions_are_three_numbers_of_one_byte(self):
        for text, number in [("0.1.0", 256), ("1.2.3", 66051), ("255.255.255", 0xFFFFFF),
                             ("1.256.0", None), ("1.2", None), ("1.2.3.4", None), ("v1.2.3", None)]:
            with self.subTest(text):
                self.assertEqual(check_plist.version_number(text), number)


if __name__ == "__main__":
    unittest.main()
