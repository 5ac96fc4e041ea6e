"""Tests of the orvane module: its tables against the C header, and its
calls through a real libOrvaneSim.so on the example drives.

Environment (set by the CTest test python.orvane and by
tests/package/install_test.sh):
  ORVANE_TEST_LIBRARY_DIR  the folder of libOrvaneSim.so
  ORVANE_TEST_DRIVES       the example virtual drives
  ORVANE_TEST_EXPORTS      optional: exports.txt of the build ("ordinal name [target]")
  ORVANE_TEST_STUB         optional: a library with a few exports only
Tests that need a missing one skip, saying which; an export or a record
the library or the header lacks is a failure.
"""

import ctypes
import os
import re
import subprocess
import sys
import tempfile
import unittest

import orvane

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.environ.get("ORVANE_TEST_HEADER") or os.path.join(HERE, os.pardir, os.pardir, "include", "orvane", "orvane.h")

# The example drives (examples/drives/*.txt) the behaviour tests read.
EXAMPLES = [
    # index, model, serial, firmware, health
    (0, "Orvane Demo SSD 256GB", "OVD00000001", "SFA10R42", "good"),
    (1, "Orvane Demo SSD 512GB", "OVD00000002", "SFD2R310", "warning"),
    (3, "Orvane Demo SSD 1TB", "OVD00000003", "SFA10R42", "bad"),
]
UNSUPPORTED_EXAMPLE = 2

# C types of the header as ctypes types.
C_TYPES = {
    "void": None,
    "int32_t": ctypes.c_int32,
    "uint64_t": ctypes.c_uint64,
    "double": ctypes.c_double,
    "float": ctypes.c_float,
    "char": ctypes.c_char,
    "uint8_t": ctypes.c_uint8,
    "OrvaneDriveIndex": ctypes.c_int32,
    "OrvaneBool": ctypes.c_uint8,
    "const char *": ctypes.c_char_p,
    "char *": ctypes.POINTER(ctypes.c_char),
    "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "int32_t *": ctypes.POINTER(ctypes.c_int32),
    "uint64_t *": ctypes.POINTER(ctypes.c_uint64),
    "const float *": ctypes.POINTER(ctypes.c_float),
    "OrvaneLifetimeEstimate *": ctypes.POINTER(orvane.LifetimeEstimate),
    "VantrelWorkloadRecord **": ctypes.POINTER(ctypes.POINTER(orvane.VantrelWorkloadRecord)),
    "VantrelWorkloadRecord2 *": ctypes.POINTER(orvane.VantrelWorkloadRecord2),
}
STRUCTURES = {
    "OrvaneLifetimeEstimate": orvane.LifetimeEstimate,
    "VantrelWorkloadRecord": orvane.VantrelWorkloadRecord,
    "VantrelWorkloadRecord2": orvane.VantrelWorkloadRecord2,
}


def c_type(text):
    """'const char *name' -> ctypes type; the parameter name is dropped."""
    tokens = re.findall(r"\w+|\*", text)
    words = [t for t in tokens if t not in ("*", "const")]
    if len(words) >= 2 and tokens[-1] != "*":
        tokens = tokens[:-1]
    names = " ".join(t for t in tokens if t != "*")
    stars = tokens.count("*")
    return C_TYPES[names + (" " + "*" * stars if stars else "")]


def header_declarations():
    """name -> (ordinal, alias target or None, result type, argument types)."""
    declarations = {}
    pattern = re.compile(r"^ORVANE_(?:EXPORT\((\d+)\)|ALIAS\((\d+), *(\w+)\)) +(.*?)ORVANE_CALL +(\w+)\((.*)\);")
    with open(HEADER) as header:
        for line in header:
            match = pattern.match(line)
            if not match:
                continue
            ordinal = int(match.group(1) or match.group(2))
            arguments = [a.strip() for a in match.group(6).split(",")] if match.group(6).strip() != "void" else []
            declarations[match.group(5)] = (ordinal, match.group(3), c_type(match.group(4).strip()),
                                            [c_type(a) for a in arguments])
    return declarations


def header_structures():
    """name -> [(field, ctypes type, array length or None)]."""
    with open(HEADER) as header:
        text = header.read()
    structures = {}
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        fields = []
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        for declaration in body.split(";"):
            declaration = declaration.strip()
            if not declaration:
                continue
            match = re.match(r"(\w+) (\w+)(?:\[(\d+)\])?$", declaration)
            fields.append((match.group(2), C_TYPES[match.group(1)],
                           int(match.group(3)) if match.group(3) else None))
        structures[name] = fields
    return structures


class TablesTest(unittest.TestCase):
    """The module's tables, without a library."""

    def test_package_metadata(self):
        try:
            import tomllib
        except ImportError:
            self.skipTest("tomllib needs Python 3.11")
        with open(os.path.join(HERE, os.pardir, "pyproject.toml"), "rb") as f:
            project = tomllib.load(f)["project"]
        self.assertEqual((project["name"], project["version"]), ("orvane", orvane.__version__))
        self.assertEqual(project["dependencies"], [])

    def test_records_have_the_library_layout(self):
        cases = [
            (orvane.LifetimeEstimate, 12, {"lifetime": 0, "percentage": 4, "overlifetime": 8}),
            (orvane.VantrelWorkloadRecord, 232,
             {"version": 0, "pairA": 8, "sectors": 24, "quadA": 40, "octetA": 72, "octetB": 136,
              "quadB": 200}),
            (orvane.VantrelWorkloadRecord2, 9896,
             {"pairA": 0, "sectors": 16, "quadA": 32, "octetA": 64, "octetB": 128, "quadB": 192,
              "seriesA": 224, "seriesF": 224 + 5 * 1344, "sextetA": 8288, "sextetB": 8336,
              "stamps": 8384, "tags": 9728}),
        ]
        for record, size, offsets in cases:
            with self.subTest(record=record.__name__):
                self.assertEqual(ctypes.sizeof(record), size)
                for field, offset in offsets.items():
                    self.assertEqual(getattr(record, field).offset, offset, field)

    def test_52_exports_at_ordinals_1_to_52_with_six_pairs(self):
        self.assertEqual(len(orvane.SIGNATURES), 52)
        self.assertEqual(sorted(orvane.ORDINALS.values()), list(range(1, 53)))
        self.assertEqual(len(orvane.ALIASES), 6)
        for second, first in orvane.ALIASES.items():
            with self.subTest(second=second):
                self.assertEqual(orvane.SIGNATURES[second], orvane.SIGNATURES[first])
                self.assertEqual(orvane.ARRAY_LENGTHS[second], orvane.ARRAY_LENGTHS[first])
        self.assertEqual(sorted(set(orvane.ARRAY_LENGTHS.values())), [8, 16])

    def test_signatures_agree_with_the_header(self):
        declarations = header_declarations()
        self.assertGreater(len(declarations), 0, HEADER)
        for name, (ordinal, target, result, arguments) in declarations.items():
            with self.subTest(name=name):
                self.assertIn(name, orvane.SIGNATURES)
                self.assertEqual(orvane.ORDINALS[name], ordinal)
                self.assertEqual(orvane.ALIASES.get(name), target)
                self.assertEqual(orvane.SIGNATURES[name], (result, arguments))
        self.assertEqual(set(declarations), set(orvane.SIGNATURES))

    def test_records_agree_with_the_header(self):
        structures = header_structures()
        for name, record in STRUCTURES.items():
            with self.subTest(record=name):
                self.assertIn(name, structures, "the header does not define it")
                expected = []
                for field, ctype, length in structures[name]:
                    expected.append((field, ctype * length if length else ctype))
                actual = list(record._fields_)
                self.assertEqual([f for f, _ in actual], [f for f, _ in expected])
                for (field, got), (_, want) in zip(actual, expected):
                    self.assertEqual(ctypes.sizeof(got), ctypes.sizeof(want), field)
                    self.assertEqual(getattr(got, "_type_", got), getattr(want, "_type_", want), field)


def library_dir():
    directory = os.environ.get("ORVANE_TEST_LIBRARY_DIR")
    if not directory:
        raise unittest.SkipTest("ORVANE_TEST_LIBRARY_DIR names no library folder")
    return directory


def drives_dir():
    directory = os.environ.get("ORVANE_TEST_DRIVES")
    if not directory:
        raise unittest.SkipTest("ORVANE_TEST_DRIVES names no example drives")
    return directory


class SimLibraryTest(unittest.TestCase):
    """Through libOrvaneSim.so on the example drives."""

    @classmethod
    def setUpClass(cls):
        cls.lib = orvane.Library(path=library_dir(), simulate=drives_dir())

    def require(self, *names):
        for name in names:
            self.assertTrue(self.lib.has(name),
                            "%s does not export %s" % (os.path.basename(self.lib.path), name))

    def test_every_export_of_the_library_binds(self):
        exported = self.lib.exports()
        listed = os.environ.get("ORVANE_TEST_EXPORTS")
        if listed:
            with open(listed) as lines:
                names = [line.split()[1] for line in lines if line.strip()]
            self.assertEqual(sorted(exported), sorted(names))
        for name in orvane.SIGNATURES:
            with self.subTest(name=name):
                self.assertIn(name, exported, os.path.basename(self.lib.path))
                function = getattr(self.lib, name)
                self.assertEqual(function.restype, orvane.SIGNATURES[name][0])
                self.assertIs(getattr(self.lib, name), function)  # bound once

    def test_smoke_test_passes_arguments(self):
        script = ("import orvane; lib = orvane.Library(path=%r, simulate=%r); "
                  "print(lib.smoke_test())" % (library_dir(), drives_dir()))
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                             env=env, check=True).stdout
        self.assertEqual(out, "printf from Orvane.dll\n(2, b'\\x01\\x02\\x03\\x04\\x05')\n")

    def test_drives_of_the_examples(self):
        indexes = self.lib.drive_indexes()
        self.assertNotIn(UNSUPPORTED_EXAMPLE, indexes)
        drives = {d.index: d for d in self.lib.drives()}
        self.assertEqual(sorted(drives), indexes)
        for index, model, serial, firmware, health in EXAMPLES:
            with self.subTest(drive=index):
                drive = drives[index]
                self.assertEqual((drive.model, drive.serial, drive.firmware, drive.health_name),
                                 (model, serial, firmware, health))
                self.assertEqual(drive.health, {"good": 0, "warning": 1, "bad": 2}[health])
                self.assertEqual(drive.smart_version[1], ".")
                self.assertGreater(drive.capacity_bytes, 0)
                self.assertTrue(drive.capacity_text.endswith(("MB", "GB", "TB")))
                self.assertGreater(drive.pe_cycle_rating, 0)
        self.assertEqual(drives[0].temperature_celsius, 38)
        self.assertEqual(drives[0].average_erase_count, 412)

    def test_a_drive_that_is_not_there(self):
        drive = self.lib.drive(9)
        # Nothing read, so nothing given: None, not the exports' "" and 0.
        self.assertEqual((drive.model, drive.serial, drive.firmware, drive.smart_version),
                         (None, None, None, None))
        self.assertEqual((drive.capacity_bytes, drive.capacity_text), (None, None))
        self.assertEqual((drive.temperature_celsius, drive.later_bad_blocks,
                          drive.unexpected_power_losses, drive.pe_cycle_rating),
                         (None, None, None, None))
        self.assertEqual((drive.health, drive.health_name), (-1, "IDENTIFY DEVICE failed"))
        self.assertIsNone(self.lib.identify_page(9))
        self.assertIsNone(self.lib.smart_page(9))

    def test_pages_and_the_verdict_from_a_page(self):
        page = self.lib.identify_page(0)
        self.assertEqual(len(page), orvane.PAGE_SIZE)
        model = bytes(page[54 + i ^ 1] for i in range(40)).decode("ascii").strip()
        self.assertEqual(model, "Orvane Demo SSD 256GB")
        for index, _, _, _, _ in EXAMPLES:
            with self.subTest(drive=index):
                drive = self.lib.drive(index)
                smart = self.lib.smart_page(index)
                verdict = self.lib.health_status(smart, drive.firmware, drive.smart_version,
                                                 drive.later_bad_blocks, drive.average_erase_count,
                                                 drive.protect_mode, drive.pe_cycle_rating)
                self.assertEqual(verdict, drive.health)
        with self.assertRaises(ValueError):
            self.lib.health_status(b"short", "", "", 0, 0, 0, 0)

    def test_a_log_page_the_drive_does_not_keep(self):
        self.require("GetDeviceVantrel")
        self.assertIsNone(self.lib.log_page(UNSUPPORTED_EXAMPLE, 0x80, 0))

    def test_both_names_of_a_pair_return_one_buffer(self):
        for second, first in orvane.ALIASES.items():
            with self.subTest(second=second):
                self.require(first, second)
                a = ctypes.cast(getattr(self.lib, first)(0), ctypes.c_void_p).value
                b = ctypes.cast(getattr(self.lib, second)(0), ctypes.c_void_p).value
                self.assertEqual(a, b)
                self.assertEqual(len(self.lib.array(second, 0)), orvane.ARRAY_LENGTHS[second])

    def test_workload_of_a_drive_with_the_log(self):
        self.require("IsDeviceSupportVantrel", "CalculateVantrelWorkload", "CalculateVantrelWorkload2",
                     "GetReadWorkloadByWeek")
        with_log = [n for n in self.lib.drive_indexes() if self.lib.IsDeviceSupportVantrel(n)]
        self.assertEqual(with_log, [4], "the example drive 4 keeps the workload log")
        record = self.lib.workload_record(with_log[0])
        self.assertIsNotNone(record)
        self.assertIn(record.version, (1, 2))
        drive = with_log[0]
        workload = self.lib.workload(drive)
        gib = float(1 << 30)
        # The workload of a span is the sectors sum of its window, in GiB: the
        # newest slot, the 24 newest and all 168 of a version-2 log; the whole
        # log of a version-1 one.
        windows = {"hour": (167, 168), "day": (144, 168), "week": (0, 168)}
        for span, (first, end) in windows.items():
            with self.subTest(span=span):
                if record.version == 2:
                    sums = self.lib.workload_record2(drive, first, end)
                    self.assertIsNotNone(sums)
                    read, written = sums.sectors
                else:
                    read, written = record.sectors
                self.assertEqual(getattr(workload, "read_" + span), read / gib)
                self.assertEqual(getattr(workload, "write_" + span), written / gib)
        week = self.lib.workload_record2(drive, 0, 168) if record.version == 2 else record
        lengths = self.lib.array("GetReadLenthArrayByWeek", drive)
        self.assertEqual(lengths, [float(ctypes.c_float(v).value) for v in list(week.octetA) + list(week.octetB)])
        self.assertIsNone(self.lib.workload_record(UNSUPPORTED_EXAMPLE))

    def test_stateless_lifetime_touches_no_file(self):
        self.require("LifeTimeCalculate")
        with tempfile.TemporaryDirectory() as directory:
            cwd = os.getcwd()
            os.chdir(directory)
            try:
                estimate = self.lib.lifetime_estimate(412, 3000, 8760, section="OVD00000001", mode=0)
            finally:
                os.chdir(cwd)
            self.assertEqual(os.listdir(directory), [])
        self.assertTrue(0 <= estimate.percentage <= 100, estimate.percentage)

    def test_volumes_of_a_drive(self):
        self.require("GetDevicePartitionLetter", "GetTotalFreeUseSpace")
        # The example drives' volumes: C and E on drive 0, D on drive 1.
        for index, letters in ((0, "CE"), (1, "D"), (3, "")):
            with self.subTest(drive=index):
                self.assertEqual(self.lib.partition_letters(index), letters)
                self.assertEqual(self.lib.drive(index).partition_letters, letters)
                total, free = self.lib.total_free_space(index)
                self.assertLessEqual(free, total)
                self.assertEqual(total > 0, letters != "")
        # Volume C: 50,000,000 clusters of 8 sectors of 512 bytes, 20,000,000 free.
        self.assertEqual(self.lib.free_space("C"), (50000000 * 8 * 512, 20000000 * 8 * 512))
        self.assertEqual(self.lib.free_space(b"C"), self.lib.free_space("C"))
        self.assertIsNone(self.lib.free_space("Q"))

    def test_self_encrypting_example(self):
        self.require("IsDeviceSupportOPAL")
        self.assertEqual([self.lib.drive(i).opal_supported for i in (0, 1, 3)], [True, False, False])


class LoadingTest(unittest.TestCase):

    def test_a_library_that_cannot_be_found(self):
        with self.assertRaises(orvane.OrvaneError) as raised:
            orvane.Library(path=os.path.join(tempfile.gettempdir(), "no-such-dir", "libOrvane.so"))
        self.assertIn("cannot load libOrvane.so", str(raised.exception))

    def test_a_library_lacking_exports_still_loads(self):
        stub = os.environ.get("ORVANE_TEST_STUB")
        if not stub:
            self.skipTest("ORVANE_TEST_STUB names no library with a few exports")
        lib = orvane.Library(path=stub)
        self.assertTrue(lib.has("GetDeviceModelName"))
        self.assertFalse(lib.has("GetDeviceStatus"))
        self.assertIn("GetTotalDevice", lib.exports())
        with self.assertRaises(orvane.MissingExport):
            lib.GetDeviceStatus(0)
        with self.assertRaises(AttributeError):
            lib.NoSuchExport
        drive = lib.drive(4)
        self.assertEqual(drive.model, "Stub Model")
        self.assertIsNone(drive.health)
        self.assertIsNone(drive.serial)
        self.assertEqual([d.index for d in lib.drives()], [4])


if __name__ == "__main__":
    unittest.main()
