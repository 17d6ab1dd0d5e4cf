# Driven by lumivex_floods.sh. As "owner": times the page (curl's time_total
# of GET /) quiet, then while another user (this script as "other" under
# setpriv, uid 65534) floods the server each way in turn, and prints the
# medians, the ratio and the slowest load of each, and the CPU time the
# program spent in each flood (when LUMIVEX_PID names it). The floods:
#   exchanges  16 threads send wrong one-time codes to POST /session, each on
#              a connection of its own, for SECONDS
#   silent     32,000 connections that send nothing, opened evenly over
#              SECONDS and held open until the end
#   held       2 processes of 8 threads ask for the page, each on a connection
#              of its own, read the answer and keep the connection open
#              until the end, for SECONDS
import os, resource, socket, statistics, subprocess, sys, threading, time

role, port, flood, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
SILENT = 32000


failures = {}


def page_load():
    out = subprocess.run(['curl', '-s', '-o', '/dev/null', '--max-time', '30', '-w',
                          '%{http_code} %{time_total} %{errormsg}', f'http://127.0.0.1:{port}/'],
                         capture_output=True, text=True).stdout.split(' ', 2)
    if len(out) > 1 and out[0] == '200':
        return float(out[1])
    why = out[2].strip() if len(out) > 2 and out[2].strip() else f'status {out[0] if out else "none"}'
    failures[why] = failures.get(why, 0) + 1
    return float('inf')


def figures(name, loads, quiet=None):
    median = statistics.median(loads)
    ratio = f' ({median / quiet:.2f}x)' if quiet else ''
    return (f'{name}: median {median * 1000:.2f} ms{ratio}, max {max(loads) * 1000:.2f} ms '
            f'over {len(loads)} loads'), median


def program_cpu():
    """The program's CPU seconds so far (LUMIVEX_PID), or None."""
    pid = os.environ.get('LUMIVEX_PID')
    if not pid:
        return None
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


if role == 'owner':
    quiet = [page_load() for _ in range(100)]
    said, quiet_median = figures('quiet', quiet)
    print(said)
    for kind in flood.split(','):
        other = subprocess.Popen(['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', sys.executable,
                                  __file__, 'other', str(port), kind, str(seconds)],
                                 stdout=subprocess.PIPE, text=True)
        other.stdout.readline()  # it floods
        cpu = program_cpu()
        during = []
        while other.poll() is None:
            during.append(page_load())
            time.sleep(0.02)
        said = figures(f'{kind} flood', during, quiet_median)[0]
        if cpu is not None:
            said += f'; the program used {program_cpu() - cpu:.1f} CPU-s'
        print(said)
        if failures:
            print('  failed loads: ' + '; '.join(f'{n} x {why}' for why, n in sorted(failures.items())))
            failures.clear()
        print('  ' + other.stdout.read().strip())
        time.sleep(1)
else:
    end = time.monotonic() + seconds
    request = (f'POST /session HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Lumivex-Code: ' + '0' * 32 +
               '\r\nContent-Length: 0\r\n\r\n').encode()
    print('flooding', flush=True)
    def ask_in_threads(threads, request, keep):
        """Each thread sends the request on a connection of its own until the
        end and reads the answer's status; the connections are closed, or kept
        open (keep). The statuses counted, and the connections kept."""
        counts, held = {}, []
        lock = threading.Lock()

        def ask():
            mine, kept = {}, []
            while time.monotonic() < end:
                try:
                    s = socket.create_connection(('127.0.0.1', port), timeout=10)
                    s.sendall(request)
                    answer = s.recv(64).split(b' ')
                    status = answer[1].decode() if len(answer) > 1 else 'closed'
                    if keep:
                        kept.append(s)
                    else:
                        s.close()
                except OSError as e:
                    status = type(e).__name__
                    if keep:
                        time.sleep(0.01)  # out of descriptors or ports: not a busy loop
                mine[status] = mine.get(status, 0) + 1
            with lock:
                held.extend(kept)
                for k, v in mine.items():
                    counts[k] = counts.get(k, 0) + v

        running = [threading.Thread(target=ask) for _ in range(threads)]
        for t in running:
            t.start()
        for t in running:
            t.join()
        return counts, held

    if flood == 'exchanges':
        counts, _ = ask_in_threads(16, request, False)
        print(f'other user: {sum(counts.values())} wrong codes from 16 threads in {seconds:.0f} s, '
              f'answers {dict(sorted(counts.items()))}')
    elif flood == 'held':
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        page = f'GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n'.encode()
        second = os.fork() == 0
        counts, held = ask_in_threads(8, page, True)
        if second:
            os._exit(0)
        os.wait()
        print(f'other user: in one of its two processes {sum(counts.values())} page requests from 8 threads '
              f'in {seconds:.0f} s, answers {dict(sorted(counts.items()))}, {len(held)} connections kept open')
    else:
        # Two processes of half the connections each: one may hold fewer
        # descriptors than all of them.
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        half = 1 if os.fork() == 0 else 0
        held, failed = [], 0
        start = time.monotonic()
        for i in range(half, SILENT, 2):
            wait = start + seconds * i / SILENT - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(('127.0.0.1', port))
            except BlockingIOError:
                pass
            except OSError:
                failed += 1
                s.close()
                continue
            held.append(s)
        for s in held:
            s.close()
        if half:
            os._exit(0)
        os.wait()
        print(f'other user: {2 * len(held)} silent connections in {time.monotonic() - start:.1f} s '
              f'({failed} failed at once in one of its two processes)')
