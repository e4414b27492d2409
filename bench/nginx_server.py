"""nginx on 127.0.0.1 as the benchmark's storage system: its own cost is small and the same for
both clients, unlike the Python simulator's.

- GET /tovi/download/<name> serves <dir>/data/<name>;
- PUT /tovi/upload/<name> stores the body in <dir>/upload/<name>, whatever its size;
- POST /tovi/cli answers every command with the same chunk stream (DATA, then RESULT 0).

It listens on two free ports, one plain and one with TLS under a self-signed certificate for the
address 127.0.0.1 (certificate.pem). The master process runs in the foreground as this process's
child and is stopped by its process id.
"""

import os
import shutil
import socket
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tools", "simulator"))
import chunk_stream  # noqa: E402

ADDRESS = "127.0.0.1"
RESULT_TEXT = "Operation completed successfully."

# What a `show` of a small object answers: a few lines of text, then the result.
ANSWER = chunk_stream.write_chunk("DATA", "Name: bench\nState: online\nVersion: 1.0\n") + \
    chunk_stream.write_parameter_chunk("RESULT", {"Code": "0", "Description": RESULT_TEXT})


def _nginx_string(data):
    """`data` as a quoted nginx string: nginx reads \\r, \\n, \\" and \\\\ in double quotes."""
    text = data.decode("ascii")
    assert "$" not in text, "nginx would read a variable"
    for raw, escaped in (("\\", "\\\\"), ('"', '\\"'), ("\r", "\\r"), ("\n", "\\n")):
        text = text.replace(raw, escaped)
    return '"%s"' % text


def _free_port():
    with socket.socket() as s:
        s.bind((ADDRESS, 0))
        return s.getsockname()[1]


def find_nginx():
    """The nginx binary (scripts/install-deps --bench installs it)."""
    for candidate in (shutil.which("nginx"), "/usr/sbin/nginx"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("nginx is needed: scripts/install-deps --bench")


class Nginx:
    def __init__(self, directory):
        self.directory = directory
        self.data = os.path.join(directory, "data")
        self.upload = os.path.join(directory, "upload")
        self.certificate = os.path.join(directory, "certificate.pem")
        self.http_port = _free_port()
        self.https_port = _free_port()
        self._process = None

    def url(self, https):
        return "%s://%s:%d" % ("https" if https else "http", ADDRESS, self.https_port if https else self.http_port)

    def client_args(self, https):
        return ["-d", ADDRESS, "-port", str(self.https_port if https else self.http_port)] + \
            ([] if https else ["-http"])

    def _configuration(self):
        key = os.path.join(self.directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", self.certificate, "-days", "30",
                        "-subj", "/CN=" + ADDRESS, "-addext", "subjectAltName=IP:" + ADDRESS],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d = self.directory
        # A root master would run its worker as nobody, who cannot read this private directory.
        user = "user root root;" if os.geteuid() == 0 else ""
        return """
%(user)s
worker_processes 1;
daemon off;
master_process on;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path %(d)s/body;
    proxy_temp_path %(d)s/proxy;
    fastcgi_temp_path %(d)s/fastcgi;
    uwsgi_temp_path %(d)s/uwsgi;
    scgi_temp_path %(d)s/scgi;
    client_max_body_size 0;
    client_body_buffer_size 512k;
    keepalive_timeout 5;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    ssl_protocols TLSv1.2 TLSv1.3;
    server {
        listen %(address)s:%(http)d;
        listen %(address)s:%(https)d ssl;
        location /tovi/download/ { alias %(data)s/; default_type application/octet-stream; }
        location /tovi/upload/ {
            alias %(upload)s/;
            dav_methods PUT;
            create_full_put_path on;
        }
        location = /tovi/cli { default_type application/octet-stream; return 200 %(answer)s; }
    }
}
""" % dict(user=user, d=d, cert=self.certificate, key=key, address=ADDRESS, http=self.http_port,
           https=self.https_port, data=self.data, upload=self.upload, answer=_nginx_string(ANSWER))

    def __enter__(self):
        os.makedirs(self.data, exist_ok=True)
        os.makedirs(self.upload, exist_ok=True)
        configuration = os.path.join(self.directory, "nginx.conf")
        with open(configuration, "w") as f:
            f.write(self._configuration())
        log = open(os.path.join(self.directory, "nginx.out"), "wb")
        self._process = subprocess.Popen([find_nginx(), "-p", self.directory, "-c", configuration],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        try:
            for _ in range(100):
                if self._process.poll() is not None:
                    raise RuntimeError("nginx did not start: " + open(os.path.join(self.directory, "nginx.out")).read())
                if all(self._listening(port) for port in (self.http_port, self.https_port)):
                    return self
                time.sleep(0.05)
            raise RuntimeError("nginx does not listen")
        except BaseException:
            self.__exit__(None, None, None)
            raise

    @staticmethod
    def _listening(port):
        with socket.socket() as s:
            return s.connect_ex((ADDRESS, port)) == 0

    def __exit__(self, *exc):
        if self._process and self._process.poll() is None:
            # QUIT lets the master stop its worker; TERM it if that takes too long.
            self._process.send_signal(3)
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.terminate()
                self._process.wait()
        return False
