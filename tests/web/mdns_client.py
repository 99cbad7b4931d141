#!/usr/bin/python3
"""Asks the running mDNS responder questions built by python3-zeroconf and checks its answers,
read with zeroconf's own packet parser.

    mdns_client.py FIXTURE_PID

Runs inside the test's private network namespace, where the responder (process FIXTURE_PID)
answers for "tolvateststage.local" and the only usable addresses are 10.77.0.1 and 10.77.0.2.
At the end it sends SIGTERM to the responder and checks the goodbye."""

import os
import signal
import socket
import sys
import time

from zeroconf import DNSAddress, DNSNsec, DNSOutgoing, DNSQuestion
from zeroconf._protocol.incoming import DNSIncoming
from zeroconf.const import (
    _CLASS_IN,
    _FLAGS_AA,
    _FLAGS_QR_QUERY,
    _FLAGS_QR_RESPONSE,
    _MDNS_ADDR,
    _MDNS_PORT,
    _TYPE_A,
    _TYPE_AAAA,
    _TYPE_ANY,
    _TYPE_NSEC,
)

NAME = "tolvateststage.local."
ADDRESSES = {"10.77.0.1", "10.77.0.2"}
ANSWER_WAIT = 1.0  # seconds a question may take to be answered


def fail(message):
    print("mdns_client: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def open_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("", _MDNS_PORT))
    for address in sorted(ADDRESSES):
        membership = socket.inet_aton(_MDNS_ADDR) + socket.inet_aton(address)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.77.0.1"))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    return sock


def responses(sock, seconds, stop_at_first=True):
    """The responses received within `seconds`, parsed by zeroconf; queries are skipped."""
    found = []
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return found
        sock.settimeout(left)
        try:
            data, source = sock.recvfrom(9000)
        except socket.timeout:
            return found
        packet = DNSIncoming(data, source)
        if not packet.valid:
            fail("zeroconf could not parse a packet: %r" % data)
        if packet.is_response():
            found.append(packet)
            if stop_at_first:
                return found


def drain(sock):
    """Drops whatever is queued, such as further copies of the last answer."""
    time.sleep(0.3)
    sock.setblocking(False)
    try:
        while True:
            sock.recv(9000)
    except BlockingIOError:
        pass
    sock.setblocking(True)


def ask(sock, name, type_):
    query = DNSOutgoing(_FLAGS_QR_QUERY, multicast=True)
    query.add_question(DNSQuestion(name, type_, _CLASS_IN))
    packets = query.packets()
    if len(packets) != 1:
        fail("zeroconf built %d packets for one question" % len(packets))
    sock.sendto(packets[0], (_MDNS_ADDR, _MDNS_PORT))
    return packets[0]


def expect_one_response(sock, what):
    found = responses(sock, ANSWER_WAIT)
    if not found:
        fail("no answer within %.1f s to %s" % (ANSWER_WAIT, what))
    packet = found[0]
    if packet.flags != _FLAGS_QR_RESPONSE | _FLAGS_AA or packet.id != 0:
        fail("%s: header flags 0x%04x, id %d" % (what, packet.flags, packet.id))
    if packet.num_questions or packet.num_authorities or packet.num_additionals:
        fail("%s: unexpected sections in %r" % (what, packet))
    return packet


def check_address_records(packet, ttl, what):
    answers = packet.answers
    if not answers or not all(isinstance(record, DNSAddress) for record in answers):
        fail("%s: expected only A records, got %r" % (what, answers))
    for record in answers:
        if record.name.lower() != NAME or record.type != _TYPE_A:
            fail("%s: record %r is not an A record for %s" % (what, record, NAME))
        if record.class_ != _CLASS_IN or not record.unique:
            fail("%s: record %r lacks class IN with the cache-flush bit" % (what, record))
        if record.ttl != ttl:
            fail("%s: TTL %d, expected %d" % (what, record.ttl, ttl))
    addresses = [socket.inet_ntoa(record.address) for record in answers]
    if sorted(addresses) != sorted(ADDRESSES):
        fail("%s: addresses %s, expected %s" % (what, addresses, sorted(ADDRESSES)))


def main():
    if len(sys.argv) != 2:
        print("usage: mdns_client.py FIXTURE_PID", file=sys.stderr)
        return 2
    fixture = int(sys.argv[1])
    sock = open_socket()

    # The responder announces at start and again after 1 s; past that, every response is an answer.
    time.sleep(1.5)
    drain(sock)

    ask(sock, NAME, _TYPE_A)
    check_address_records(expect_one_response(sock, "the A question"), 120, "A answer")
    print("mdns_client: A question answered with both addresses")
    drain(sock)

    ask(sock, NAME, _TYPE_ANY)
    check_address_records(expect_one_response(sock, "the ANY question"), 120, "ANY answer")
    print("mdns_client: ANY question answered with the A records")
    drain(sock)

    ask(sock, NAME, _TYPE_AAAA)
    packet = expect_one_response(sock, "the AAAA question")
    answers = packet.answers
    if len(answers) != 1 or not isinstance(answers[0], DNSNsec):
        fail("AAAA answer: expected one NSEC record, got %r" % answers)
    nsec = answers[0]
    if nsec.name.lower() != NAME or nsec.type != _TYPE_NSEC or nsec.next_name.lower() != NAME:
        fail("AAAA answer: NSEC record %r does not name %s" % (nsec, NAME))
    if nsec.rdtypes != [_TYPE_A]:
        fail("AAAA answer: NSEC bitmap lists types %s, expected [1]" % nsec.rdtypes)
    if nsec.class_ != _CLASS_IN or not nsec.unique or nsec.ttl != 120:
        fail("AAAA answer: NSEC record %r: class %d unique %s ttl %d" % (nsec, nsec.class_, nsec.unique, nsec.ttl))
    print("mdns_client: AAAA question answered with NSEC (A only)")
    drain(sock)

    mixed = "TolvaTestStage.LOCAL."
    sent = ask(sock, mixed, _TYPE_A)
    if b"TolvaTestStage" not in sent or b"LOCAL" not in sent:
        fail("zeroconf changed the letter case of the question: %r" % sent)
    check_address_records(expect_one_response(sock, "the question in other letter case"), 120, "mixed-case answer")
    print("mdns_client: question in other letter case answered")
    drain(sock)

    for other, type_ in (("othername.local.", _TYPE_A), ("www.tolvateststage.local.", _TYPE_A)):
        ask(sock, other, type_)
        unexpected = responses(sock, ANSWER_WAIT)
        if unexpected:
            fail("a question for %s was answered: %r" % (other, unexpected[0].answers))
        print("mdns_client: question for %s left unanswered" % other)

    os.kill(fixture, signal.SIGTERM)
    goodbye = expect_one_response(sock, "the responder's stop (goodbye)")
    check_address_records(goodbye, 0, "goodbye")
    print("mdns_client: goodbye carries both A records with TTL 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
