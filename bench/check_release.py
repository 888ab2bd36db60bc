#!/usr/bin/env python3
"""The steps of a check-only launcher run, written plainly in Python, as the yardstick for
install_bench: fetch the policy with a fresh query, decode it strictly and validate it, fetch the
release's manifest, compare its SHA-256, decode it strictly, match it to the release, validate
every entry, and ask whether the version may play.

    check_release.py BASE_URL [TARGET]

Trusts SSL_CERT_FILE when set. Prints nothing and exits 0 when the release checks out; prints
the reason and exits 1 otherwise.
"""
import hashlib
import http.client
import json
import os
import re
import ssl
import sys
import time
import urllib.parse

POLICY_LIMIT = 1 << 20
MANIFEST_LIMIT = 32 << 20
MAX_FILES = 200_000
MAX_FILE_SIZE = 8 << 30
MAX_TOTAL = 64 << 30
TARGETS = {"darwin-amd64", "darwin-arm64", "linux-386", "linux-amd64", "linux-arm",
           "linux-arm64", "windows-386", "windows-amd64", "windows-arm", "windows-arm64"}
VERSION = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,63}")
DIGEST = re.compile(r"[0-9a-f]{64}")
DEVICES = {"CON", "PRN", "AUX", "NUL"}
PLAYER_FILES = {"settings.json", "input_bindings.json", "client_settings.json"}

POLICY_KEYS = {"schema", "releases", "supported", "messages"}
RELEASE_KEYS = {"client_version", "version", "manifest", "sha256"}
MANIFEST_KEYS = {"client_version", "schema", "version", "target", "files"}
FILE_KEYS = {"path", "sha256", "size", "executable"}


class Refused(Exception):
    pass


def fields(obj, keys, what):
    """The object's members under their field names: exact keys first, else ignoring case."""
    if not isinstance(obj, dict):
        raise Refused("cannot decode JSON into " + what)
    out = {}
    for key, value in obj.items():
        name = key if key in keys else key.casefold()
        if name not in keys:
            raise Refused("unknown field %r in %s" % (key, what))
        out[name] = value
    return out


def text(value):
    if value is None:
        return ""
    if not isinstance(value, str):
        raise Refused("text expected")
    return value


def integer(value):
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, int) or not -(1 << 63) <= value < 1 << 63:
        raise Refused("integer expected")
    return value


def valid_version(v):
    return VERSION.fullmatch(v) is not None


def protected(path):
    p = path.replace("\\", "/").lower()
    base = p.rstrip("/").rsplit("/", 1)[-1] if p.rstrip("/") else ("/" if p else ".")
    if base in PLAYER_FILES:
        return True
    segments = p.split("/")
    for i, s in enumerate(segments):
        if s.startswith("."):
            return True
        if s == "dataclient" and i + 1 < len(segments) and segments[i + 1] in ("userdata", "minimap"):
            return True
    return False


def valid_path(path):
    if not path or len(path.encode()) > 512:
        return False
    if path.startswith("/") or "//" in path or path.endswith("/"):
        return False
    if any(c in path for c in "\\:\0\r\n"):
        return False
    for segment in path.split("/"):
        if segment.startswith(".") or segment.endswith(".") or segment.endswith(" "):
            return False
        stem = segment.split(".", 1)[0].upper()
        if stem in DEVICES:
            return False
        if len(stem) == 4 and stem[:3] in ("COM", "LPT") and stem[3] in "123456789":
            return False
    return not protected(path)


def get(conn, path, headers, limit):
    conn.request("GET", path, headers=headers)
    response = conn.getresponse()
    body = response.read(limit + 1)
    return response.status, body


def check_policy(doc):
    p = fields(doc, POLICY_KEYS, "policy")
    if integer(p.get("schema")) != 1 or p.get("releases") is None or p.get("supported") is None:
        raise Refused("invalid policy")
    releases, supported = p["releases"], p["supported"]
    messages = [text(m) for m in (p.get("messages") or [])]
    if len(releases) > 10 or len(supported) > 10 or len(messages) > 20:
        raise Refused("invalid policy")
    out = {}
    for target, entry in releases.items():
        r = {k: text(v) for k, v in fields(entry, RELEASE_KEYS, "release entry").items()}
        binary = r.get("client_version") or r.get("version", "")
        if not (target in TARGETS and valid_version(binary) and valid_version(r.get("version", ""))
                and DIGEST.fullmatch(r.get("sha256", ""))
                and r.get("manifest") == "manifests/" + r.get("sha256", "") + ".json"):
            raise Refused("invalid release policy for " + target)
        out[target] = r
    for target, versions in supported.items():
        if target not in TARGETS or len(versions) > 100:
            raise Refused("invalid supported versions")
        if not all(valid_version(text(v)) for v in versions):
            raise Refused("invalid version")
    if any(len(m.encode()) > 2000 for m in messages):
        raise Refused("message too long")
    return out, supported


def check_manifest(doc, target, release):
    m = fields(doc, MANIFEST_KEYS, "manifest")
    version, client_version = text(m.get("version")), text(m.get("client_version"))
    files = m.get("files") or []
    entries = [fields(f, FILE_KEYS, "file entry") for f in files]
    if text(m.get("target")) != target or version != release.get("version") or \
            (client_version or version) != (release.get("client_version") or release.get("version")):
        raise Refused("manifest target/version mismatch")
    if integer(m.get("schema")) != 1 or not valid_version(client_version or version) or \
            not valid_version(version) or target not in TARGETS or not 1 <= len(entries) <= MAX_FILES:
        raise Refused("invalid release manifest")
    seen, total, client = set(), 0, False
    for f in entries:
        path, digest, size = text(f.get("path")), text(f.get("sha256")), integer(f.get("size"))
        key = path.lower()
        if not valid_path(path) or not DIGEST.fullmatch(digest) or not 0 <= size <= MAX_FILE_SIZE \
                or key in seen:
            raise Refused("invalid release file %s" % json.dumps(path))
        seen.add(key)
        total += size
        client = client or path == "quarrowen-client"
    for key in seen:
        parts = key.split("/")
        for n in range(len(parts) - 1, 0, -1):
            if "/".join(parts[:n]) in seen:
                raise Refused("file/directory conflict")
    if total > MAX_TOTAL or not client:
        raise Refused("release exceeds size budget or lacks client")
    return client_version or version


def main():
    base, target = sys.argv[1].rstrip("/"), sys.argv[2] if len(sys.argv) > 2 else "darwin-amd64"
    url = urllib.parse.urlsplit(base)
    context = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
    conn = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=30)
    prefix = url.path

    status, body = get(conn, "%s/policy.json?fresh=%d" % (prefix, time.time_ns()),
                       {"Accept-Encoding": "identity", "Cache-Control": "no-cache, no-store"},
                       POLICY_LIMIT)
    if status != 200:
        raise Refused("update policy: HTTP %d" % status)
    if len(body) > POLICY_LIMIT:
        raise Refused("oversize or trailing JSON")
    releases, supported = check_policy(json.loads(body))
    if target not in releases:
        raise Refused("no release for " + target)
    release = releases[target]

    status, body = get(conn, "%s/%s" % (prefix, release["manifest"]),
                       {"Accept-Encoding": "identity"}, MANIFEST_LIMIT)
    if status != 200:
        raise Refused("manifest: HTTP %d" % status)
    if len(body) > MANIFEST_LIMIT:
        raise Refused("manifest too large")
    if hashlib.sha256(body).hexdigest() != release["sha256"]:
        raise Refused("manifest checksum mismatch")
    binary = check_manifest(json.loads(body), target, release)
    if binary not in (supported.get(target) or []):
        raise Refused("the published version is currently disabled by the server")


if __name__ == "__main__":
    try:
        main()
    except (Refused, ValueError, OSError, http.client.HTTPException) as e:
        print(e, file=sys.stderr)
        sys.exit(1)
