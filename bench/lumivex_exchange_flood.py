# Driven by lumivex_exchange_flood.sh. As "owner": times GET / quiet, starts
# the other user's flood (this script as "other" under setpriv), times GET /
# again while it runs, and prints both medians. As "other": opens SOCKETS/2
# connected TCP pairs of its own, then sends CODES wrong codes to POST /session.
import http.client, resource, socket, statistics, subprocess, sys, time

role, port, sockets, codes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

def get_page():
    t0 = time.perf_counter()
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    c.request('GET', '/')
    c.getresponse().read()
    c.close()
    return time.perf_counter() - t0

def table_lines():
    return sum(1 for name in ('/proc/net/tcp', '/proc/net/tcp6') for _ in open(name)) - 2

if role == 'owner':
    quiet = [get_page() for _ in range(200)]
    resource.setrlimit(resource.RLIMIT_NOFILE, (sockets + 256, sockets + 256))
    other = subprocess.Popen(['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', sys.executable,
                              __file__, 'other', str(port), str(sockets), str(codes)],
                             stdout=subprocess.PIPE, text=True)
    other.stdout.readline()  # its sockets are open
    lines = table_lines()
    during = []
    while other.poll() is None:
        during.append(get_page())
    said = other.stdout.read()
    q, d = statistics.median(quiet), statistics.median(during) if during else float('nan')
    print(f'socket table lines during the flood: {lines}')
    print(f'owner GET / median quiet {q*1000:.2f} ms, during the flood {d*1000:.2f} ms ({d/q:.2f}x), '
          f'max {max(during)*1000:.2f} ms over {len(during)} requests')
    print(said.strip())
else:
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(4096)
    held = []
    for _ in range(sockets // 2):
        a = socket.create_connection(listener.getsockname())
        b, _ = listener.accept()
        held += [a, b]
    print('flooding', flush=True)
    statuses = {}
    t0 = time.perf_counter()
    for i in range(codes):
        c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
        c.request('POST', '/session', headers={'X-Lumivex-Code': '%032x' % i})
        status = c.getresponse().status
        statuses[status] = statuses.get(status, 0) + 1
        c.close()
    spent = time.perf_counter() - t0
    print(f'other user: {len(held)} sockets, {codes} wrong codes in {spent:.2f} s '
          f'({spent/codes*1000:.2f} ms each), answers {dict(sorted(statuses.items()))}')
