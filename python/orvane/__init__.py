"""Orvane from Python: the SSD health library's 52 exports through ctypes.

    import orvane
    lib = orvane.Library(simulate=True)        # libOrvaneSim.so, example drives
    for drive in lib.drives():
        print(drive.index, drive.model, drive.serial, drive.health_name)

Two layers:

- the raw exports, with the argument and result types of the C header
  (include/orvane/orvane.h), as attributes of a Library: ``lib.GetDeviceStatus(0)``.
  Each is bound when first used, so a library that lacks some exports still
  loads; ``lib.has(name)`` tells, and calling a missing one raises
  MissingExport.
- a pythonic layer over them: ``lib.drives()``, ``lib.drive(n)``, the pages as
  bytes, the workload records as ctypes structures. It calls only what the
  loaded library exports and leaves the rest None.

A figure the drive does not give is None, never 0, as orvane reports it.
The exports themselves cannot say so: most return 0 for a figure the
drive lacks and for a page it refused alike. The Drive record knows it
from what the drive answered, read through the exports:

- GetDeviceStatus: -1 when IDENTIFY DEVICE fails (model, serial, firmware,
  capacity, the truth values, the used share and every SMART figure are
  then None), -123 when SMART READ DATA fails (every SMART figure None);
- GetDeviceSMART, the SMART page itself: a counter export's figure is None
  when the page's attribute table has no entry of its attribute (9
  power-on hours, 164 average erase count, 166 later bad blocks, 167
  protect mode, 192 unexpected power losses, 194 temperature; without 194
  the temperature is the low raw byte of 190, airflow temperature, when
  that is not 0);
- GetPECycle 0 and GetSMARTVersion "" state no rating and no version: None;
  the lifetimes (GetEstimatedLifetime, days from LifeTimeCalculate) need
  both a rating and attribute 164.

Texts from drives are bytes; they are decoded as Latin-1 (byte n is code
point n), so nothing is lost. The library is not safe for concurrent calls:
serialise calls into one Library (and all Libraries of one file, which
share the library) across threads.
"""

import ctypes
import dataclasses
import os
import sys
from ctypes import POINTER, c_char, c_char_p, c_double, c_float, c_int32, c_uint8, c_uint64

__version__ = "1.0.0"
__all__ = [
    "Library", "Drive", "Workload", "OrvaneError", "MissingExport",
    "LifetimeEstimate", "VantrelWorkloadRecord", "VantrelWorkloadRecord2",
    "SIGNATURES", "ORDINALS", "ALIASES", "PAGE_SIZE",
    "HEALTH_GOOD", "HEALTH_WARNING", "HEALTH_BAD", "IDENTIFY_FAILED", "SMART_READ_FAILED",
]

PAGE_SIZE = 512

HEALTH_GOOD = 0
HEALTH_WARNING = 1
HEALTH_BAD = 2
IDENTIFY_FAILED = -1
SMART_READ_FAILED = -123
HEALTH_NAMES = {
    HEALTH_GOOD: "good",
    HEALTH_WARNING: "warning",
    HEALTH_BAD: "bad",
    IDENTIFY_FAILED: "IDENTIFY DEVICE failed",
    SMART_READ_FAILED: "SMART READ DATA failed",
}
# The power-loss differences when IDENTIFY DEVICE fails.
DIFFERENCE_FAILED = 0xFFFFFFFFFFFFFFFF


class OrvaneError(Exception):
    """The library cannot be loaded or used as asked."""


class MissingExport(OrvaneError, AttributeError):
    """The loaded library does not export the function."""


# ---- Records exchanged with the library --------------------------------------

class LifetimeEstimate(ctypes.Structure):
    """One element of LifeTimeCalculate's array: 12 bytes."""
    _fields_ = [
        ("lifetime", c_int32),      # remaining days
        ("percentage", c_int32),
        ("overlifetime", c_int32),  # 1 past the horizon or the rating
    ]


class VantrelWorkloadRecord(ctypes.Structure):
    """The version-1 aggregation of the workload log: 232 bytes."""
    _fields_ = [
        ("version", c_int32),
        ("padding", c_int32),
        ("pairA", c_double * 2),
        ("sectors", c_double * 2),  # bytes read, bytes written
        ("quadA", c_double * 4),
        ("octetA", c_double * 8),
        ("octetB", c_double * 8),
        ("quadB", c_double * 4),
    ]


class VantrelWorkloadRecord2(ctypes.Structure):
    """The version-2 aggregation of the workload log: 9,896 bytes."""
    _fields_ = [
        ("pairA", c_double * 2),
        ("sectors", c_double * 2),  # bytes read, bytes written
        ("quadA", c_double * 4),
        ("octetA", c_double * 8),
        ("octetB", c_double * 8),
        ("quadB", c_double * 4),
        ("seriesA", c_double * 168),
        ("seriesB", c_double * 168),
        ("seriesC", c_double * 168),
        ("seriesD", c_double * 168),
        ("seriesE", c_double * 168),
        ("seriesF", c_double * 168),
        ("sextetA", c_double * 6),
        ("sextetB", c_double * 6),
        ("stamps", c_double * 168),
        ("tags", c_uint8 * 168),
    ]


def _record_repr(record):
    """Name(field=value, ...): arrays as lists, those longer than 8 as
    their length."""
    parts = []
    for name, kind in record._fields_:
        value = getattr(record, name)
        if isinstance(value, ctypes.Array):
            value = list(value) if len(value) <= 8 else "<%d values>" % len(value)
        parts.append("%s=%r" % (name, value))
    return "%s(%s)" % (type(record).__name__, ", ".join(parts))


for _record in (LifetimeEstimate, VantrelWorkloadRecord, VantrelWorkloadRecord2):
    _record.__repr__ = _record_repr

RECORD_SIZES = {LifetimeEstimate: 12, VantrelWorkloadRecord: 232, VantrelWorkloadRecord2: 9896}
for _record, _size in RECORD_SIZES.items():
    if ctypes.sizeof(_record) != _size:
        raise ImportError("orvane: %s is %d bytes here, not %d" %
                          (_record.__name__, ctypes.sizeof(_record), _size))


# ---- The 52 exports ----------------------------------------------------------

_Drive = c_int32
_Bool = c_uint8
_Page = POINTER(c_uint8)
_Floats = POINTER(c_float)
_U64Out = POINTER(c_uint64)

# ordinal, name, result type, argument types (None: returns nothing).
_EXPORTS = [
    (1, "CalculateVantrelWorkload", _Bool, [_Drive, POINTER(POINTER(VantrelWorkloadRecord))]),
    (2, "CalculateVantrelWorkload2", _Bool, [_Drive, c_int32, c_int32, POINTER(VantrelWorkloadRecord2)]),
    (3, "GetAlignment4KArrayByDay", _Floats, [_Drive]),
    (4, "GetAlignment4KArrayByHour", _Floats, [_Drive]),
    (5, "GetAlignment4KArrayByWeek", _Floats, [_Drive]),
    (6, "GetAverageEraseCount", c_uint64, [_Drive]),
    (7, "GetCurrentTemp", c_uint64, [_Drive]),
    (8, "GetDeviceCapacity", c_char_p, [_Drive]),
    (9, "GetDeviceCapacity_Byte", c_uint64, [_Drive]),
    (10, "GetDeviceVantrel", _Bool, [_Drive, c_int32, c_int32, _Page]),
    (11, "GetDeviceFirmwareRevision", c_char_p, [_Drive]),
    (12, "GetDeviceIDTable", _Bool, [_Drive, _Page]),
    (13, "GetDeviceModelName", c_char_p, [_Drive]),
    (14, "GetDevicePartitionLetter", None, [_Drive, POINTER(c_char), POINTER(c_int32)]),
    (15, "GetDeviceSMART", _Bool, [_Drive, _Page]),
    (16, "GetDeviceSerialNumber", c_char_p, [_Drive]),
    (17, "GetDeviceStatus", c_int32, [_Drive]),
    (18, "GetDeviceUsedCapacity", c_uint64, [_Drive]),
    (19, "GetDeviceUsedPercentage", c_int32, [_Drive]),
    (20, "GetEstimatedLifetime", c_int32, [_Drive]),
    (21, "GetEstimatedLifetimeByWorkload", c_int32, [_Drive]),
    (22, "GetFreeUseSpace", None, [c_char, _U64Out, _U64Out]),
    (23, "GetPECycle", c_int32, [_Drive]),
    (24, "GetReadLenthArrayByDay", _Floats, [_Drive]),
    (25, "GetReadLenthArrayByHour", _Floats, [_Drive]),
    (26, "GetReadLenthArrayByWeek", _Floats, [_Drive]),
    (27, "GetReadWorkloadByDay", c_double, [_Drive]),
    (28, "GetReadWorkloadByHour", c_double, [_Drive]),
    (29, "GetReadWorkloadByWeek", c_double, [_Drive]),
    (30, "GetSMARTVersion", c_char_p, [_Drive]),
    (31, "GetSSDProtectMode", c_uint64, [_Drive]),
    (32, "GetSeqRandReadWriteArrayByDay", _Floats, [_Drive]),
    (33, "GetSeqRandReadWriteArrayByHour", _Floats, [_Drive]),
    (34, "GetSeqRandReadWriteArrayByWeek", _Floats, [_Drive]),
    (35, "GetTotalDevice", c_int32, [POINTER(c_int32)]),
    (36, "GetTotalFreeUseSpace", None, [_Drive, _U64Out, _U64Out]),
    (37, "GetTotalLaterBadBlockCount", c_uint64, [_Drive]),
    (38, "GetUnexpectedDiffPowerLossCountByDay", c_uint64, [_Drive]),
    (39, "GetUnexpectedDiffPowerLossCountByHour", c_uint64, [_Drive]),
    (40, "GetUnexpectedDiffPowerLossCountByWeek", c_uint64, [_Drive]),
    (41, "GetUnexpectedPowerLossCount", c_uint64, [_Drive]),
    (42, "GetWriteLenthArrayByDay", _Floats, [_Drive]),
    (43, "GetWriteLenthArrayByHour", _Floats, [_Drive]),
    (44, "GetWriteLenthArrayByWeek", _Floats, [_Drive]),
    (45, "GetWriteWorkloadByDay", c_double, [_Drive]),
    (46, "GetWriteWorkloadByHour", c_double, [_Drive]),
    (47, "GetWriteWorkloadByWeek", c_double, [_Drive]),
    (48, "HealthStatusCalculate", c_int32,
     [_Page, c_char_p, c_char_p, c_uint64, c_uint64, c_uint64, c_int32]),
    (49, "IsDeviceSupportVantrel", _Bool, [_Drive]),
    (50, "IsDeviceSupportOPAL", _Bool, [_Drive]),
    (51, "LifeTimeCalculate", None,
     [POINTER(LifetimeEstimate), c_char_p, c_int32, c_uint64, c_int32, c_uint64, c_int32]),
    (52, "TESTSMARTDLL", None, [POINTER(c_int32), POINTER(c_uint8)]),
]

# name -> (result type, argument types)
SIGNATURES = {name: (result, args) for _, name, result, args in _EXPORTS}
ORDINALS = {name: ordinal for ordinal, name, _, _ in _EXPORTS}
# The second name of each pair -> the first: one function, one result buffer.
ALIASES = {
    "GetSeqRandReadWriteArrayByDay": "GetAlignment4KArrayByDay",
    "GetSeqRandReadWriteArrayByHour": "GetAlignment4KArrayByHour",
    "GetSeqRandReadWriteArrayByWeek": "GetAlignment4KArrayByWeek",
    "GetWriteLenthArrayByDay": "GetReadLenthArrayByDay",
    "GetWriteLenthArrayByHour": "GetReadLenthArrayByHour",
    "GetWriteLenthArrayByWeek": "GetReadLenthArrayByWeek",
}
# Floats in the array results: 8 (32 bytes) or 16 (64 bytes).
ARRAY_LENGTHS = {name: (8 if "Alignment4K" in name or "SeqRand" in name else 16)
                 for name, (result, _) in SIGNATURES.items() if result is _Floats}


# ---- Finding and loading the library -----------------------------------------

def library_file_name(simulated):
    """libOrvane.so / libOrvaneSim.so, or Orvane.dll / OrvaneSim.dll on Windows."""
    if sys.platform == "win32":
        return "OrvaneSim.dll" if simulated else "Orvane.dll"
    return "libOrvaneSim.so" if simulated else "libOrvane.so"


# libOrvaneSim.so reads ORVANE_SIM_DRIVES once, at its first call: one
# directory per process.
_sim_directory = None


class Library:
    """One loaded Orvane library.

    path: the library file, or a folder holding it; by default
      $ORVANE_LIBRARY_DIR/<name> when that is set, else the library of the
      prefix this module is installed in (PREFIX/lib, when the module is in
      PREFIX/lib/python3/dist-packages), else <name> on the system's library
      path (then its versioned name, libOrvane.so.1).
    simulate: None or False for the machine's drives (libOrvane.so);
      True for libOrvaneSim.so over $ORVANE_SIM_DRIVES, or when that is not
      set the installed example drives (<libdir>/../share/orvane/examples/drives);
      a folder for libOrvaneSim.so over that virtual drive directory.
    """

    def __init__(self, path=None, simulate=None):
        global _sim_directory
        simulated = simulate is not None and simulate is not False
        name = library_file_name(simulated)
        candidates = self._candidates(path, name)
        errors = []
        for candidate in candidates:
            try:
                self._dll = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as error:
                errors.append(str(error))
        else:
            raise OrvaneError("cannot load %s (tried %s): %s" %
                              (name, ", ".join(candidates), "; ".join(errors)))
        self.simulated = simulated
        self.drives_directory = None
        if simulated:
            directory = self._drives_directory(simulate)
            if directory is not None:
                if _sim_directory is not None and _sim_directory != directory:
                    raise OrvaneError("libOrvaneSim.so reads its drives from one directory per "
                                      "process; this one already uses %s" % _sim_directory)
                os.environ["ORVANE_SIM_DRIVES"] = directory
                _sim_directory = directory
            self.drives_directory = os.environ.get("ORVANE_SIM_DRIVES") or None
        self._bound = {}

    def __repr__(self):
        where = " over %s" % self.drives_directory if self.drives_directory else ""
        return "<orvane.Library %s%s>" % (self.path, where)

    @staticmethod
    def _candidates(path, name):
        if path is not None:
            path = os.fspath(path)
            return [os.path.join(path, name) if os.path.isdir(path) else path]
        directory = os.environ.get("ORVANE_LIBRARY_DIR")
        if directory:
            return [os.path.join(directory, name)]
        candidates = []
        # Installed together: PREFIX/lib/python3/dist-packages/orvane/ and PREFIX/lib/.
        beside = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               os.pardir, os.pardir, os.pardir, name))
        if os.path.exists(beside):
            candidates.append(beside)
        candidates.append(name)
        if name.endswith(".so"):
            candidates.append(name + ".1")
        return candidates

    def _drives_directory(self, simulate):
        if simulate is not True:
            return os.path.abspath(os.fspath(simulate))
        if os.environ.get("ORVANE_SIM_DRIVES"):
            return None
        loaded = _loaded_file(self.path)
        if loaded is not None:
            libdir = os.path.dirname(loaded)
            examples = os.path.join(libdir, os.pardir, "share", "orvane", "examples", "drives")
            if os.path.isdir(examples):
                return os.path.normpath(examples)
        return None

    # -- the raw exports --

    def has(self, name):
        """True when the loaded library exports the function."""
        try:
            self._function(name)
            return True
        except MissingExport:
            return False

    def exports(self):
        """The names of the 52 that the loaded library exports, by ordinal."""
        return [name for _, name, _, _ in _EXPORTS if self.has(name)]

    def _function(self, name):
        function = self._bound.get(name)
        if function is not None:
            return function
        if name not in SIGNATURES:
            raise AttributeError("Orvane has no export %s" % name)
        try:
            function = self._dll[name]
        except AttributeError:
            raise MissingExport("%s does not export %s" % (self.path, name)) from None
        function.restype, function.argtypes = SIGNATURES[name]
        self._bound[name] = function
        return function

    def __getattr__(self, name):
        if name.startswith("_") or name not in SIGNATURES:
            raise AttributeError(name)
        return self._function(name)

    # -- the pythonic layer --

    def smoke_test(self):
        """TESTSMARTDLL: (2, b'\\x01\\x02\\x03\\x04\\x05') when arguments pass as they must.
        The library also prints a line to the process's standard output."""
        value = c_int32(-1)
        buffer = (c_uint8 * 5)(*([0xFF] * 5))
        self._function("TESTSMARTDLL")(ctypes.byref(value), buffer)
        return value.value, bytes(buffer)

    def supported_indexes(self):
        """The supported drives among 0 to 9 (GetTotalDevice)."""
        drives = (c_int32 * 10)()
        count = self._function("GetTotalDevice")(drives)
        return [drives[i] for i in range(max(0, min(count, 10)))]

    def present_indexes(self):
        """The drive indexes the system lists, ascending: for libOrvaneSim.so
        the numbered folders of its virtual drive directory (an NVMe drive's
        folder left out); on Linux the sd disks of /sys/block (sda 0, sdz 25,
        sdaa 26, as the library maps them); None where the module cannot
        list them (Windows)."""
        if self.simulated:
            directory = self.drives_directory
            if not directory or not os.path.isdir(directory):
                return []
            found = []
            for name in os.listdir(directory):
                folder = os.path.join(directory, name)
                if (name.isdigit() and name.isascii() and os.path.isdir(folder) and
                        not any(os.path.exists(os.path.join(folder, page))
                                for page in ("nvme-identify.bin", "nvme-smart.bin"))):
                    found.append(int(name))
            return sorted(found)
        if sys.platform.startswith("linux"):
            try:
                names = os.listdir("/sys/block")
            except OSError:
                return None
            return sorted(i for i in map(_sd_index, names) if i is not None)
        return None

    def drive_indexes(self):
        """The drives orvane reports (without --all): the supported ones (by
        GetTotalDevice for 0 to 9; beyond 9, which it does not cover, a
        firmware revision holding "SF", its rule) and every present drive
        that does not even answer IDENTIFY DEVICE, so that none the library
        cannot read is left out unseen. Where the system cannot list its
        drives, the indexes 0 to 9 that answer stand for the present ones.
        (A disk that is no ATA device, which orvane leaves out, reads through
        the exports as one that fails IDENTIFY DEVICE.)"""
        supported = self.supported_indexes()
        present = self.present_indexes()
        if present is None:
            present = [n for n in range(10) if self._answers(n)]
        listed = set(supported)
        for index in present:
            if index in listed:
                continue
            if index > 9:
                firmware = self._function("GetDeviceFirmwareRevision")(index) \
                    if self.has("GetDeviceFirmwareRevision") else None
                if firmware is not None and b"SF" in firmware:
                    listed.add(index)
                    continue
            if self._answers(index) is False:
                listed.add(index)
        return sorted(listed)

    def _answers(self, index):
        """True when the drive answers IDENTIFY DEVICE; None when the library
        cannot tell (it lacks GetDeviceIDTable)."""
        if not self.has("GetDeviceIDTable"):
            return None
        return self.identify_page(index) is not None

    def drives(self):
        """A Drive record for each drive orvane reports (drive_indexes)."""
        return [self.drive(n) for n in self.drive_indexes()]

    def drive(self, index):
        """What the exports report of drive index: a Drive, each figure None
        where the drive does not give it (see the module's text) or the
        loaded library lacks its export."""
        call = self._optional_call(index)
        health = call("GetDeviceStatus")
        identified = health is None or health != IDENTIFY_FAILED
        read = health is None or health >= 0
        page = self.smart_page(index) if read and self.has("GetDeviceSMART") else None
        has = _AttributeCheck(page, read)

        def identity(name):
            return call(name) if identified else None

        rating = call("GetPECycle") if read else None
        version = _text(call("GetSMARTVersion")) if read else None
        temperature = call("GetCurrentTemp") if has(_TEMPERATURE) else None
        if has(_TEMPERATURE) is False and has(_AIRFLOW_TEMPERATURE):
            temperature = (_attribute_raw(page, _AIRFLOW_TEMPERATURE) & 0xFF) or None
        lifetime = rating is not None and rating > 0 and has(_AVERAGE_ERASE_COUNT)
        letters = self.partition_letters(index) if self.has("GetDevicePartitionLetter") else None
        used_percent = identity("GetDeviceUsedPercentage")
        # No lettered volume: the library's 0 is no figure, as orvane's null.
        lettered = letters is None or letters != ""
        if not lettered:
            used_percent = None
        return Drive(
            index=index,
            model=_text(identity("GetDeviceModelName")),
            serial=_text(identity("GetDeviceSerialNumber")),
            firmware=_text(identity("GetDeviceFirmwareRevision")),
            capacity_bytes=identity("GetDeviceCapacity_Byte"),
            capacity_text=_text(identity("GetDeviceCapacity")),
            smart_version=version or None,
            average_erase_count=call("GetAverageEraseCount") if has(_AVERAGE_ERASE_COUNT) else None,
            pe_cycle_rating=rating or None,
            temperature_celsius=temperature,
            later_bad_blocks=call("GetTotalLaterBadBlockCount") if has(_LATER_BAD_BLOCKS) else None,
            unexpected_power_losses=(call("GetUnexpectedPowerLossCount")
                                     if has(_UNEXPECTED_POWER_LOSS) else None),
            protect_mode=call("GetSSDProtectMode") if has(_PROTECT_MODE) else None,
            health=health,
            health_name=HEALTH_NAMES.get(health) if health is not None else None,
            lifetime_percent=call("GetEstimatedLifetime") if lifetime else None,
            vantrel_supported=_truth(identity("IsDeviceSupportVantrel")),
            opal_supported=_truth(identity("IsDeviceSupportOPAL")),
            partition_letters=letters,
            used_bytes=call("GetDeviceUsedCapacity") if lettered else None,
            used_percent=used_percent if used_percent is None or used_percent >= 0 else None,
            power_on_hours=_first_raw(page, 0x09, 4) if has(0x09) else None,
            lifetime_days=self._lifetime_days(index, health) if lifetime else None,
        )

    def _lifetime_days(self, index, health):
        """Days left from the wear alone, or None when the drive was not read
        or the library lacks an export the figure needs."""
        if health is None or health < 0:
            return None
        estimate = self.lifetime_estimate(index) if all(
            self.has(n) for n in ("LifeTimeCalculate", "GetAverageEraseCount", "GetPECycle")) else None
        return estimate.lifetime if estimate is not None else None

    def _optional_call(self, index):
        def call(name):
            return self._function(name)(index) if self.has(name) else None
        return call

    def identify_page(self, index):
        """The 512-byte IDENTIFY DEVICE page as the drive sent it, or None."""
        return self._page("GetDeviceIDTable", index)

    def smart_page(self, index):
        """The 512-byte SMART READ DATA page, or None."""
        return self._page("GetDeviceSMART", index)

    def log_page(self, index, log_address, page_number):
        """Page page_number of log log_address (READ LOG EXT), or None."""
        page = (c_uint8 * PAGE_SIZE)()
        ok = self._function("GetDeviceVantrel")(index, log_address, page_number, page)
        return bytes(page) if ok else None

    def _page(self, name, index):
        page = (c_uint8 * PAGE_SIZE)()
        return bytes(page) if self._function(name)(index, page) else None

    def workload_record(self, index):
        """CalculateVantrelWorkload: the version-1 aggregation, or None."""
        record = VantrelWorkloadRecord()
        pointer = ctypes.pointer(record)
        ok = self._function("CalculateVantrelWorkload")(index, ctypes.byref(pointer))
        return record if ok else None

    def workload_record2(self, index, first=0, end=168):
        """CalculateVantrelWorkload2 over the slots first to end - 1, or None."""
        record = VantrelWorkloadRecord2()
        ok = self._function("CalculateVantrelWorkload2")(index, first, end, ctypes.byref(record))
        return record if ok else None

    def workload(self, index):
        """Bytes read and written over the last hour, day and week, in GiB."""
        f = self._function
        return Workload(
            read_hour=f("GetReadWorkloadByHour")(index), read_day=f("GetReadWorkloadByDay")(index),
            read_week=f("GetReadWorkloadByWeek")(index),
            write_hour=f("GetWriteWorkloadByHour")(index),
            write_day=f("GetWriteWorkloadByDay")(index),
            write_week=f("GetWriteWorkloadByWeek")(index))

    def array(self, name, index):
        """An array export's floats (8 or 16), copied out of the library's buffer."""
        pointer = self._function(name)(index)
        if not pointer:
            return None
        return [pointer[i] for i in range(ARRAY_LENGTHS[name])]

    def partition_letters(self, index):
        """The drive letters of the drive's volumes, as a str."""
        letters = (c_char * 10)()
        count = c_int32(0)
        self._function("GetDevicePartitionLetter")(index, letters, ctypes.byref(count))
        n = max(0, min(count.value, 10))
        return letters.raw[:n].decode("latin-1")

    def free_space(self, letter):
        """(total, free) bytes of the volume on a drive letter, or None when
        the volume cannot be asked."""
        unset = DIFFERENCE_FAILED
        total, free = c_uint64(unset), c_uint64(unset)
        code = letter.encode("latin-1") if isinstance(letter, str) else bytes(letter)
        self._function("GetFreeUseSpace")(code[:1], ctypes.byref(total), ctypes.byref(free))
        if total.value == unset and free.value == unset:
            return None
        return total.value, free.value

    def total_free_space(self, index):
        """(total, free) bytes over the drive's lettered volumes."""
        total, free = c_uint64(0), c_uint64(0)
        self._function("GetTotalFreeUseSpace")(index, ctypes.byref(total), ctypes.byref(free))
        return total.value, free.value

    def health_status(self, smart_page, firmware, smart_version, later_bad_blocks,
                      average_erase_count, protect_mode, pe_cycle_rating):
        """HealthStatusCalculate on a 512-byte SMART data page (bytes)."""
        if len(smart_page) != PAGE_SIZE:
            raise ValueError("a SMART data page is 512 bytes, not %d" % len(smart_page))
        page = (c_uint8 * PAGE_SIZE).from_buffer_copy(smart_page)
        return self._function("HealthStatusCalculate")(
            page, _bytes(firmware), _bytes(smart_version), later_bad_blocks,
            average_erase_count, protect_mode, pe_cycle_rating)

    def lifetime_estimate(self, index, pe_cycle_rating=None, power_on_hours=None,
                          section=b"", mode=0):
        """The lifetime estimate of drive `index` from its wear alone
        (LifeTimeCalculate's stateless mode over the drive's average erase
        count and P/E cycle rating, as GetEstimatedLifetime reads them): a
        LifetimeEstimate, `lifetime` in days, or None when the drive cannot
        be read. Touches no file.

        With pe_cycle_rating and power_on_hours given, the first argument is
        an average erase count instead and the call is
        lifetime_calculate(index, pe_cycle_rating, power_on_hours, section, mode)."""
        if pe_cycle_rating is not None or power_on_hours is not None:
            if pe_cycle_rating is None or power_on_hours is None:
                raise TypeError("lifetime_estimate(average_erase_count, pe_cycle_rating, "
                                "power_on_hours) needs both figures; lifetime_estimate(index) "
                                "reads them from the drive")
            return self.lifetime_calculate(index, pe_cycle_rating, power_on_hours, section, mode)
        # GetEstimatedLifetime says whether the drive answers IDENTIFY DEVICE
        # and SMART READ DATA (-1, -123); GetAverageEraseCount and GetPECycle
        # do not tell a failure from a figure.
        if self._function("GetEstimatedLifetime")(index) < 0:
            return None
        return self.lifetime_calculate(self._function("GetAverageEraseCount")(index),
                                       self._function("GetPECycle")(index),
                                       self.power_on_hours(index) or 0)

    def lifetime_calculate(self, average_erase_count, pe_cycle_rating, power_on_hours,
                           section=b"", mode=0):
        """LifeTimeCalculate into one LifetimeEstimate (`lifetime` in days).
        Mode 0 touches no file; any other mode uses section `section` of
        ./Workload.ini in the current directory."""
        record = LifetimeEstimate()
        self._function("LifeTimeCalculate")(ctypes.byref(record), _bytes(section), 0,
                                            average_erase_count, pe_cycle_rating,
                                            power_on_hours, mode)
        return record

    def power_on_hours(self, index):
        """The drive's power-on hours as orvane reports them: the low 32 bits
        of the raw value of the first entry of attribute 9, walked as the
        library walks the SMART attribute table (some older drives count
        minutes there); None when the SMART page cannot be read or has no
        attribute 9."""
        page = self.smart_page(index)
        return None if page is None else _first_raw(page, 0x09, 4)

    def lifetime_by_workload(self, index):
        """GetEstimatedLifetimeByWorkload: the remaining lifetime in percent
        from the wear rate learnt over the days, or None when the drive
        cannot be read. Updates ./Workload.ini of the current directory."""
        percent = self._function("GetEstimatedLifetimeByWorkload")(index)
        return None if percent < 0 else percent

    def power_losses(self, index):
        """Unexpected power losses over the last hour, day and week, as
        (hour, day, week); each None where the drive cannot be read.
        Updates ./Workload.ini of the current directory."""
        f = self._function
        values = (f("GetUnexpectedDiffPowerLossCountByHour")(index),
                  f("GetUnexpectedDiffPowerLossCountByDay")(index),
                  f("GetUnexpectedDiffPowerLossCountByWeek")(index))
        return tuple(None if v == DIFFERENCE_FAILED else v for v in values)


@dataclasses.dataclass
class Drive:
    """What the library reports of one drive; None where the drive does not
    give a figure (a page it refused, an attribute its SMART page lacks: the
    module's text says how that is known) or the loaded library lacks the
    export. `health` is always there: -1 or -123 name the page that failed."""
    index: int
    model: str
    serial: str
    firmware: str
    capacity_bytes: int
    capacity_text: str
    smart_version: str
    average_erase_count: int
    pe_cycle_rating: int
    temperature_celsius: int
    later_bad_blocks: int
    unexpected_power_losses: int
    protect_mode: int
    health: int
    health_name: str
    lifetime_percent: int
    vantrel_supported: bool
    opal_supported: bool
    partition_letters: str
    used_bytes: int
    used_percent: int = None
    power_on_hours: int = None  # None also when the SMART page cannot be read
    lifetime_days: int = None   # from the wear alone; None when the drive is not read


@dataclasses.dataclass
class Workload:
    """GiB read and written over the last hour, day and week."""
    read_hour: float
    read_day: float
    read_week: float
    write_hour: float
    write_day: float
    write_week: float


def _loaded_file(path):
    """The file the loader took for path: path itself when it names a folder,
    else (Linux) the mapping of that name in /proc/self/maps."""
    if os.path.dirname(path):
        return os.path.realpath(path)
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) == 6 and os.path.basename(fields[5].strip()).startswith(path):
                    return os.path.realpath(fields[5].strip())
    except OSError:
        pass
    return None


# The SMART attributes whose entries say whether the drive gives a figure.
_AVERAGE_ERASE_COUNT = 0xA4
_LATER_BAD_BLOCKS = 0xA6
_PROTECT_MODE = 0xA7
_UNEXPECTED_POWER_LOSS = 0xC0
_TEMPERATURE = 0xC2
_AIRFLOW_TEMPERATURE = 0xBE


def _attribute_entries(smart_page):
    """The entries of the attribute table as the library walks it: from
    byte 2, 30 entries of 12 bytes at most, ending at the first id 0."""
    for n in range(30):
        entry = smart_page[2 + 12 * n:2 + 12 * (n + 1)]
        if entry[0] == 0:
            return
        yield entry


def _first_raw(smart_page, attribute_id, size=7):
    """The raw value (its low `size` bytes) of the first entry with this id;
    None when there is none."""
    if smart_page is None:
        return None
    for entry in _attribute_entries(smart_page):
        if entry[0] == attribute_id:
            return int.from_bytes(entry[5:5 + size], "little")
    return None


def _attribute_raw(smart_page, attribute_id):
    return _first_raw(smart_page, attribute_id) or 0


class _AttributeCheck:
    """has(id): True when the SMART page holds an entry of the attribute,
    False when it does not, None when the page was not read (the drive
    refused it: every SMART figure is None)."""

    def __init__(self, smart_page, read):
        self._ids = None
        if smart_page is not None and read:
            self._ids = {entry[0] for entry in _attribute_entries(smart_page)}

    def __call__(self, attribute_id):
        return None if self._ids is None else attribute_id in self._ids


def _sd_index(name):
    """sda 0, ..., sdz 25, sdaa 26: the drive index of an sd disk's name, as
    the library maps them; None for any other name."""
    if not (3 <= len(name) <= 8 and name.startswith("sd")):
        return None
    value = 0
    for letter in name[2:]:
        if not "a" <= letter <= "z":
            return None
        value = value * 26 + ord(letter) - ord("a") + 1
    return value - 1 if value - 1 <= 0x7FFFFFFF else None


def _text(value):
    return value.decode("latin-1") if value is not None else None


def _truth(value):
    return bool(value) if value is not None else None


def _bytes(text):
    if text is None:
        return None
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)
