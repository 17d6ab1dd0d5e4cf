# Another local user's try at the session exchange with a one-time code it
# has somehow read: from a loopback address of its choice, bound to a port of
# its choice (the port of one of the user's own open connections), over IPv4
# or IPv6. Prints the answer's status line and whether the answer held the
# code or anything like a secret.
#   peer_attack.py PORT FAMILY(4|6) CODE [BIND_ADDRESS BIND_PORT]
import re
import socket
import sys

port, family, code = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_INET6 if family == "6" else socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if len(sys.argv) > 5:
    s.bind((sys.argv[4], int(sys.argv[5])))
s.settimeout(30)
s.connect(("::1" if family == "6" else "127.0.0.1", port))
authority = "[::1]" if family == "6" else "127.0.0.1"
s.sendall(f"POST /session HTTP/1.1\r\nHost: {authority}:{port}\r\nOrigin: http://{authority}:{port}\r\n"
          f"X-Lumivex-Code: {code}\r\nContent-Length: 0\r\n\r\n".encode())
answer = b""
while True:
    part = s.recv(4096)
    if not part:
        break
    answer += part
head, _, body = answer.partition(b"\r\n\r\n")
print(head.split(b"\r\n")[0].decode(), "secret" if re.search(rb"[0-9a-f]{32}", body) else "nothing")
