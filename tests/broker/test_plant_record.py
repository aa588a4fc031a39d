#!/usr/bin/env python3
"""The plant's one record through what loses records: a broker killed before it saved what it acknowledged while
the station restarts, a collector killed between a record's write and its sync, a collector whose disk fills, and
the station's spool, which moves on the collector's word alone and resends only what follows it. A real mosquitto
with persistence, real stations publishing logs the test writes, and a real collector.

    test_plant_record.py --torvactl PATH --sim PATH [unittest arguments]
"""

import os
import re
import shutil
import signal
import subprocess

import broker_fixture as bf
from plant_fixture import PREFIX, PlantTestCase, record_lines, unread_bytes, wine_rig
from torvactl_fixture import DONE, FAILED


class BrokerForgetsTests(PlantTestCase):
    def test_a_broker_killed_before_its_save_loses_nothing_while_the_station_restarts(self):
        # Saved only at a clean stop: a SIGKILL loses everything acknowledged since.
        broker = self.start_broker(autosave=3600)
        url = self.url(broker)
        collector = self.start_collector(url, broker=broker)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        broker.stop()
        broker.start()
        collector = self.start_collector(url, broker=broker)
        log = self.station_log("bay-1")
        log.append(2)
        station = self.start_publishing("bay-1", url)
        self.wait_confirmed(log.path, 2)
        # The collector goes; two more records reach the broker, which acknowledges them and is killed.
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        log.append(2)
        wine_rig.wait_until(lambda: self.received(broker, "bay-1") >= 4, 20, what="records 3 and 4 at the broker")
        wine_rig.wait_until(lambda: broker.said("Sending PUBACK to torvactl-station-bay-1") >= 4, 20,
                            what="records 3 and 4 acknowledged")
        broker.kill()
        self.figures("case 4, broker killed", {"bay-1": [log.path]})
        # The station is killed and started again while the broker is away, and gets one more record.
        station.kill()
        station = self.start_publishing("bay-1", url)
        station.wait_said("cannot reach the broker")
        log.append(1)
        broker.start()
        collector = self.start_collector(url)
        self.wait_central([log.path])
        self.wait_confirmed(log.path, 5)
        self.figures("case 4, broker back", {"bay-1": [log.path]})
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_plant_record([log.path], {"bay-1": [5]}, [collector])


class CollectorFaultTests(PlantTestCase):
    """Each case sees a batch: the collector is held while a backlog reaches its socket, and its next turn reads
    the backlog whole."""

    def setUp(self):
        super().setUp()
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        # LeakSanitizer cannot run under ptrace.
        self.traced = {"ASAN_OPTIONS": "detect_leaks=0"}

    def deliver_one_by_one(self, log, count, collector):
        """Appends count records, each once the central log holds the one before or the collector has ended."""
        for _ in range(count):
            log.append()
            wine_rig.wait_until(lambda: self.held_of(log.path) >= log.seq or collector.popen.poll() is not None, 30,
                                what="seq %d in the central log" % log.seq)

    def deliver_as_one_batch(self, broker, pid, log, count, forged=0):
        """Holds the collector (SIGSTOP) until the broker has sent it count more records of the log and `forged`
        messages that are no record, all in its socket, then lets it go."""
        sent = self.sent_to(broker, "central-1")
        os.kill(pid, signal.SIGSTOP)
        try:
            log.append(count)
            for _ in range(forged):
                subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                                "%s/bay-2/records" % PREFIX, "-m", "no record"], check=True, timeout=60)
            wine_rig.wait_until(lambda: self.sent_to(broker, "central-1") >= sent + count + forged, 20,
                                what="%d messages sent to the held collector" % (count + forged))
            # The broker logs a message just before it writes it.
            seen = []

            def arrived():
                seen.append(unread_bytes(pid))
                return len(seen) > 1 and seen[-1] > 0 and seen[-1] == seen[-2]
            wine_rig.wait_until(arrived, 10, what="the messages in the held collector's socket")
        finally:
            os.kill(pid, signal.SIGCONT)

    def test_a_collector_killed_between_a_batch_and_its_sync_files_each_record_once(self):
        broker = self.start_broker()
        url = self.url(broker)
        open(self.central, "w").close()
        # The third sync of the central log (its first is at its opening, its second the first record's) is never
        # made: SIGKILL.
        collector = self.start_collector(url, broker=broker, env=self.traced, wrapper=[
            "strace", "-f", "-qq", "-o", os.devnull, "-P", self.central, "-e", "trace=fsync,fdatasync",
            "-e", "inject=fsync,fdatasync:signal=KILL:when=3"])
        log = self.station_log("bay-1")
        station = self.start_publishing("bay-1", url)
        self.deliver_one_by_one(log, 1, collector)
        self.deliver_as_one_batch(broker, self.traced_pid(collector), log, 3)
        self.assertEqual(collector.popen.wait(timeout=30), -signal.SIGKILL)
        # The batch written and none of it acknowledged: delivered again, each record is a copy of what the log
        # holds.
        self.assertEqual(record_lines(self.central), record_lines(log.path))
        collector = self.start_collector(url)
        collector.wait_said("(4 records there already)")
        log.append()
        self.wait_central([log.path])
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assertIn("collect: 1 records appended, 3 copies dropped, 0 refused", collector.out())
        self.assert_plant_record([log.path], {"bay-1": [5]}, [collector])

    def test_a_full_disk_stops_the_collector_and_the_batch_it_could_not_write_comes_again(self):
        broker = self.start_broker()
        url = self.url(broker)
        # Another station's records fill the central log to some 3 KiB; the size limit lets the batch's first
        # record in whole and 40 bytes of its second. The collector's stderr, a file too, stays below it.
        earlier = self.station_log("bay-0")
        earlier.append(5)
        shutil.copy(earlier.path, self.central)
        log = self.station_log("bay-1")
        sample = log.append()[0]
        os.remove(log.path)
        log = self.station_log("bay-1")
        limit = os.path.getsize(self.central) + len(sample) + 40
        collector = self.start_collector(url, broker=broker, wrapper=["prlimit", "--fsize=%d" % limit])
        station = self.start_publishing("bay-1", url)
        self.deliver_as_one_batch(broker, collector.popen.pid, log, 3)
        self.assertEqual(collector.popen.wait(timeout=30), FAILED, collector.err())
        self.assertIn("cannot write the audit log %s (File too large): the collector stops" % self.central,
                      collector.err())
        with open(self.central, "rb") as f:
            self.assertEqual(f.read()[-40:], record_lines(log.path)[1][:40], "a torn tail of 40 bytes")
        self.figures("case 1, the disk full", {"bay-1": [log.path]})
        collector = self.start_collector(url)
        collector.wait_said("ends in a torn record")
        log.append()
        self.wait_central([log.path])
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.figures("case 1, the collector started again", {"bay-1": [log.path]})
        # The batch's first record, written whole and never acknowledged, came again as a copy.
        self.assertIn("collect: 3 records appended, 1 copies dropped, 0 refused", collector.out())
        self.assert_plant_record([log.path, earlier.path], {"bay-0": [5], "bay-1": [4]}, [collector])

    def test_each_batch_is_synced_before_the_broker_hears_any_of_it_arrived(self):
        broker = self.start_broker()
        url = self.url(broker)
        calls = os.path.join(self.dir, "calls.txt")
        collector = self.start_collector(url, broker=broker, env=self.traced, wrapper=[
            "strace", "-f", "-y", "-s", "8", "-o", calls, "-e", "trace=write,writev,sendto,fsync,fdatasync"])
        log = self.station_log("bay-1")
        station = self.start_publishing("bay-1", url)
        # A quiet line's records, each taken on its own as it comes; then a backlog of three records and a message
        # that is no record.
        self.deliver_one_by_one(log, 2, collector)
        self.deliver_as_one_batch(broker, self.traced_pid(collector), log, 3, forged=1)
        collector.wait_said("refused a message on %s/bay-2/records" % PREFIX)
        self.wait_central([log.path])
        self.stop_station(station)
        self.assertEqual(self.stop_traced(collector), DONE, collector.err())
        # W: a line written to the central log or the refused file, S: its sync; P: a PUBACK to the broker (packet
        # type 4, "@" and its length 2), C: the collector's word (a retained QoS 1 PUBLISH, type 3 with flags 3,
        # "3"). The n-th P only once n messages are written and synced; a C only when nothing written is unsynced.
        steps, unsynced, kept = "", set(), 0
        with open(calls) as f:
            for call in f:
                written = re.search(r"\b(?:write|writev)\(\d+<([^>]*)>", call)
                synced = re.search(r"\b(?:fsync|fdatasync)\(\d+<([^>]*)>", call)
                sent = re.search(r"\b(?:write|sendto)\(\d+<(?:TCP|socket)[^>]*>, \"(@\\2|3)", call)
                if written and written.group(1) in (self.central, self.refused):
                    steps += "W"
                    unsynced.add(written.group(1))
                elif synced and synced.group(1) in (self.central, self.refused):
                    steps += "S"
                    unsynced.discard(synced.group(1))
                    kept = steps.count("W") if not unsynced else kept
                elif sent:
                    steps += "P" if sent.group(1).startswith("@") else "C"
                    self.assertLessEqual(steps.count("P"), kept, "a PUBACK before its message was synced: %s" % steps)
                    self.assertFalse(unsynced, "an acknowledgement before the sync of %s: %s" % (unsynced, steps))
        self.assertEqual((steps.count("W"), steps.count("P")), (6, 6), steps)
        # The backlog as one batch: its four messages written, both files synced, then all acknowledged and the
        # station told.
        self.assertRegex(steps, "WWWWSSPPPPC", "the backlog was not taken as one batch")
        self.assert_plant_record([log.path], {"bay-1": [5]}, [collector])


class SpoolTests(PlantTestCase):
    def test_what_the_broker_took_and_no_collector_confirmed_is_sent_again_after_a_restart(self):
        broker = self.start_broker()
        url = self.url(broker)
        log = self.station_log("bay-1")
        log.append(3)
        # No collector: the broker acknowledges the records and hands them to nobody.
        station = self.start_publishing("bay-1", url)
        wine_rig.wait_until(lambda: broker.said("Sending PUBACK to torvactl-station-bay-1") >= 3, 20,
                            what="three records acknowledged by the broker")
        self.stop_station(station)
        self.assertEqual(bf.collected(log.path), 0)
        collector = self.start_collector(url, broker=broker)
        station = self.start_publishing("bay-1", url)
        self.wait_central([log.path])
        self.wait_confirmed(log.path, 3)
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_plant_record([log.path], {"bay-1": [3]}, [collector])

    def test_after_a_reconnect_only_what_follows_the_confirmed_record_is_sent(self):
        broker = self.start_broker()
        url = self.url(broker)
        collector = self.start_collector(url, broker=broker)
        log = self.station_log("bay-1")
        log.append(3)
        station = self.start_publishing("bay-1", url)
        self.wait_confirmed(log.path, 3)
        self.assertEqual(self.received(broker, "bay-1"), 3)
        # A clean restart of the broker: it keeps the collector's session and its word, retained.
        connects = broker.said("as torvactl-station-bay-1 ")
        broker.stop()
        broker.start()
        wine_rig.wait_until(lambda: broker.said("as torvactl-station-bay-1 ") > connects, 40,
                            what="the station back on the broker")
        log.append()
        self.wait_confirmed(log.path, 4)
        self.assertEqual(self.received(broker, "bay-1"), 4, "records sent again after the reconnect")
        self.stop_station(station)
        self.assertEqual(collector.signal(signal.SIGTERM), DONE, collector.err())
        self.assert_plant_record([log.path], {"bay-1": [4]}, [collector])


if __name__ == "__main__":
    bf.main()
