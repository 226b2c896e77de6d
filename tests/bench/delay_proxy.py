#!/usr/bin/env python3
"""A TCP proxy on loopback that makes a link as far away as a round trip: every byte reaches the
other side half a round trip after it was sent, in both directions, and a new connection costs
one round trip before its first byte can leave (the TCP handshake a distant client waits for).
Python standard library only; it serves 127.0.0.1 and forwards to a loopback address only.

    delay_proxy.py --rtt-ms 100 --upstream 127.0.0.1:8443 [--port 0] [--port-file FILE]
                   [--watch-pid PID]

The listening port goes to --port-file (written whole once the proxy listens) and to standard
output. With --watch-pid the proxy ends by itself when that process is gone. Bandwidth is not
limited: only latency is added.

On loopback the kernel completes a client's handshake at once, so a client's connect time reads
about 0; the round trip it stands for is charged to the connection's first bytes instead, which
pass one round trip after the accept plus their half. A TLS handshake then ends after 2 round
trips and a first request's answer arrives after 3, as over a real link.
"""

import argparse
import asyncio
import ipaddress
import os
import socket
import sys

PIECE = 256 * 1024


def loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


async def carry(reader, writer, half, not_before):
    """Copies reader to writer, each piece written half a round trip after it was read (and not
    before not_before, on the loop's clock); the end of the stream is passed on the same way."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def read():
        try:
            while True:
                piece = await reader.read(PIECE)
                await queue.put((max(loop.time(), not_before) + half, piece))
                if not piece:
                    return
        except (ConnectionError, OSError):
            await queue.put((loop.time(), None))

    async def write():
        while True:
            due, piece = await queue.get()
            delay = due - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)
            if piece is None:  # reset: the other side goes too
                writer.transport.abort()
                return
            if not piece:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(piece)
            await writer.drain()

    reading = asyncio.ensure_future(read())
    try:
        await write()
    finally:
        reading.cancel()


class Proxy:
    def __init__(self, rtt_seconds, upstream):
        self.rtt = rtt_seconds
        self.upstream = upstream

    async def serve(self, client_reader, client_writer):
        loop = asyncio.get_running_loop()
        accepted = loop.time()
        # The client could not have sent anything before its handshake's round trip was over;
        # what it sent meanwhile waits for that, then for its half on the way.
        await asyncio.sleep(self.rtt)
        try:
            server_reader, server_writer = await asyncio.open_connection(*self.upstream)
        except OSError:
            client_writer.transport.abort()
            return
        half = self.rtt / 2
        up = asyncio.ensure_future(carry(client_reader, server_writer, half, accepted + self.rtt))
        down = asyncio.ensure_future(carry(server_reader, client_writer, half, 0.0))
        try:
            await asyncio.gather(up, down)
        except (ConnectionError, OSError):
            pass
        finally:
            for task in (up, down):
                task.cancel()
            for writer in (client_writer, server_writer):
                writer.transport.abort()


async def watch(pid):
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        except PermissionError:
            pass
        await asyncio.sleep(0.5)


async def run(args):
    host, _, port = args.upstream.rpartition(":")
    if not loopback(host):
        raise SystemExit("delay_proxy: the upstream must be a loopback address, not %r" % host)
    proxy = Proxy(args.rtt_ms / 1000.0, (host, int(port)))
    server = await asyncio.start_server(proxy.serve, "127.0.0.1", args.port, reuse_address=True)
    listening = server.sockets[0].getsockname()[1]
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % listening)
        os.replace(temporary, args.port_file)
    print(listening, flush=True)
    async with server:
        if args.watch_pid:
            await watch(args.watch_pid)
        else:
            await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description="A loopback TCP proxy that adds a round trip.")
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--upstream", required=True, metavar="HOST:PORT")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--watch-pid", type=int)
    args = parser.parse_args()
    try:
        asyncio.run(run(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
