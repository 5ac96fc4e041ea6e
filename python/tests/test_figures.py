"""The figures the module derives from the exports: a drive's lifetime in
days, its power-on hours, its used share; the lifetime from the wear rate
and the power losses, which keep ./Workload.ini. Through libOrvaneSim.so on
the example drives (environment as for test_orvane)."""

import os
import tempfile
import unittest

import orvane
from test_orvane import drives_dir, library_dir

H = 3 * 31104000  # the estimate's horizon, in seconds


def stateless_days(erase_count, rating):
    """LifeTimeCalculate's stateless lifetime, in whole days."""
    if erase_count >= rating:
        return 0
    return int((1.0 - erase_count / rating) * H + 0.5) // 86400


class FiguresTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.lib = orvane.Library(path=library_dir(), simulate=drives_dir())

    def test_lifetime_estimate_of_a_drive(self):
        # Drive 1, worn: 2790 of 3000 cycles, 75 days; drive 0: 412 of 3000, 931 days.
        for index, days in ((1, 75), (0, 931)):
            with self.subTest(drive=index):
                estimate = self.lib.lifetime_estimate(index)
                self.assertIsInstance(estimate, orvane.LifetimeEstimate)
                self.assertEqual(estimate.lifetime, days)
                self.assertEqual(estimate.percentage, self.lib.GetEstimatedLifetime(index))
        for index in (2, 3, 4):
            with self.subTest(drive=index):
                estimate = self.lib.lifetime_estimate(index)
                self.assertEqual(estimate.lifetime,
                                 stateless_days(self.lib.GetAverageEraseCount(index),
                                                self.lib.GetPECycle(index)))
        self.assertIsNone(self.lib.lifetime_estimate(9))  # no drive
        # The figures given, as LifeTimeCalculate takes them.
        self.assertEqual(self.lib.lifetime_estimate(1500, 3000, 0).lifetime, 540)
        self.assertEqual(self.lib.lifetime_calculate(1500, 3000, 0).percentage, 50)
        with self.assertRaises(TypeError):
            self.lib.lifetime_estimate(1500, 3000)

    def test_drive_record_has_days_hours_and_used_share(self):
        drive = self.lib.drive(0)
        self.assertEqual(drive.lifetime_days, 931)
        self.assertEqual(drive.power_on_hours, 8760)
        self.assertEqual(self.lib.power_on_hours(1), 30120)
        self.assertEqual(drive.used_percent, self.lib.GetDeviceUsedPercentage(0))
        self.assertTrue(0 <= drive.used_percent <= 100, drive.used_percent)
        # A drive that is not there has none of them, rather than 0.
        missing = self.lib.drive(9)
        self.assertIsNone(missing.lifetime_days)
        self.assertIsNone(missing.power_on_hours)

    def test_lifetime_by_workload_and_power_losses_keep_the_history_file(self):
        with tempfile.TemporaryDirectory() as directory:
            cwd = os.getcwd()
            os.chdir(directory)
            try:
                percent = self.lib.lifetime_by_workload(0)
                losses = self.lib.power_losses(0)
                absent = (self.lib.lifetime_by_workload(9), self.lib.power_losses(9))
            finally:
                os.chdir(cwd)
            self.assertIn("Workload.ini", os.listdir(directory))
        # The first run: the estimate of a new baseline, no loss counted yet.
        self.assertEqual(percent, 86)
        self.assertEqual(losses, (0, 0, 0))
        self.assertEqual(absent, (None, (None, None, None)))


if __name__ == "__main__":
    unittest.main()
