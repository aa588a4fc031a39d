#!/usr/bin/env python3
"""./run's VNC server, as the rig starts it on a virtual display: a VNC client without the run's password
is refused, one with it gets in, and the password lives only in a private file for the server's life.

The handshake is RFB 3.8 spoken by hand: the server's version, ours, the security types it offers, then
for type 2 (VNC authentication) the 16-byte challenge encrypted with DES under the password (openssl's
legacy provider does the DES). Needs Xvfb, xdpyinfo, x11vnc and openssl; no Wine.
"""

import os
import socket
import stat
import struct
import subprocess
import sys
import unittest

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO_ROOT, "scripts"))
from wine_rig import Display, VncServer, install_signal_handlers  # noqa: E402

SECURITY_NONE = 1
SECURITY_VNC_AUTH = 2


def vnc_key(password):
    """The DES key of VNC authentication: the password's first 8 bytes, zero-padded, each byte's bits reversed."""
    padded = password.encode()[:8].ljust(8, b"\0")
    return bytes(int("{:08b}".format(byte)[::-1], 2) for byte in padded)


def des_ecb(key, data):
    result = subprocess.run(["openssl", "enc", "-des-ecb", "-nopad", "-K", key.hex(), "-provider", "legacy",
                             "-provider", "default"], input=data, capture_output=True, check=True)
    return result.stdout


def receive(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionError("server closed the connection after %r" % data)
        data += chunk
    return data


class RfbClient:
    """One connection up to the security result."""

    def __init__(self, port):
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.server_version = receive(self.conn, 12)
        self.conn.sendall(b"RFB 003.008\n")
        count = receive(self.conn, 1)[0]
        if count == 0:
            raise ConnectionError("server refused: %r" % self.reason())
        self.security_types = list(receive(self.conn, count))

    def authenticate(self, password=None):
        """Answers the challenge with the password's DES, or with a guess; returns (accepted, reason)."""
        self.conn.sendall(bytes([SECURITY_VNC_AUTH]))
        challenge = receive(self.conn, 16)
        response = des_ecb(vnc_key(password), challenge) if password is not None else os.urandom(16)
        self.conn.sendall(response)
        (result,) = struct.unpack(">I", receive(self.conn, 4))
        return result == 0, (self.reason() if result else "")

    def reason(self):
        (length,) = struct.unpack(">I", receive(self.conn, 4))
        return receive(self.conn, length).decode(errors="replace")

    def close(self):
        self.conn.close()


def listening_addresses(port):
    """The local addresses of the TCP sockets listening on this port, in /proc/net/tcp's hex."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                address, hex_port = fields[1].split(":")
                if int(hex_port, 16) == port and fields[3] == "0A":  # 0A: LISTEN
                    found.append(address)
    return found


class VncPasswordTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        install_signal_handlers()
        cls.display = Display().start()
        cls.vnc = VncServer(cls.display).start()

    @classmethod
    def tearDownClass(cls):
        cls.vnc.stop()
        cls.display.stop()

    def connect(self):
        client = RfbClient(self.vnc.port)
        self.addCleanup(client.close)
        return client

    def test_offers_only_password_authentication(self):
        client = self.connect()
        self.assertEqual(client.server_version[:4], b"RFB ")
        self.assertIn(SECURITY_VNC_AUTH, client.security_types)
        self.assertNotIn(SECURITY_NONE, client.security_types)

    def test_a_wrong_answer_is_refused_and_the_run_password_accepted(self):
        accepted, reason = self.connect().authenticate(password=None)
        self.assertFalse(accepted, "a guessed response got in")
        self.assertTrue(reason)
        accepted, reason = self.connect().authenticate(self.vnc.password)
        self.assertTrue(accepted, "the run's password was refused: %s" % reason)

    def test_password_file_is_private(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.vnc.folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(self.vnc.password_file).st_mode), 0o600)
        with open(self.vnc.password_file) as f:
            self.assertEqual(f.read().strip(), self.vnc.password)
        self.assertEqual(len(self.vnc.password), VncServer.PASSWORD_LENGTH)

    def test_listens_on_loopback_only(self):
        addresses = listening_addresses(self.vnc.port)
        self.assertTrue(addresses, "nothing listens on port %d" % self.vnc.port)
        loopback = {"0100007F", "00000000000000000000000001000000"}
        self.assertEqual([a for a in addresses if a not in loopback], [])

    def test_each_start_makes_a_new_password_and_removes_it_at_the_end(self):
        other = VncServer(self.display).start()
        folder = other.folder
        self.assertNotEqual(other.password, self.vnc.password)
        other.stop()
        self.assertFalse(os.path.exists(folder))
        self.assertIsNotNone(other.popen.poll(), "x11vnc still running after stop")


if __name__ == "__main__":
    unittest.main(verbosity=2)
