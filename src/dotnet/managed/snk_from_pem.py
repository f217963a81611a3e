#!/usr/bin/env python3
"""Writes the strong-name key file (a PRIVATEKEYBLOB) and the public-key
blob of an RSA key that openssl made, so that the build signs the core
assembly without a managed tool.

usage: snk_from_pem.py KEY.pem OUT.snk OUT.publickey
Both outputs are rewritten only when their bytes change.
"""
import re
import subprocess
import sys

CALG_RSA_SIGN = 0x00002400
CALG_SHA1 = 0x00008004


def rsa_fields(pem):
    text = subprocess.run(["openssl", "rsa", "-in", pem, "-text", "-noout"], check=True,
                          capture_output=True, text=True).stdout
    fields = {}
    name = None
    for line in text.splitlines():
        head = re.match(r"^(\w+):\s*(.*)$", line)
        if head:
            name = head.group(1)
            rest = head.group(2)
            number = re.match(r"^(\d+)", rest)
            fields[name] = int(number.group(1)) if number and name == "publicExponent" else ""
            continue
        if name and isinstance(fields.get(name), str):
            fields[name] += line.strip().replace(":", "")
    return {k: (int(v, 16) if isinstance(v, str) else v) for k, v in fields.items() if v != ""}


def le(number, size):
    return number.to_bytes(size, "little")


def u32(number):
    return number.to_bytes(4, "little")


def main():
    pem, snk_path, public_path = sys.argv[1:4]
    f = rsa_fields(pem)
    n = f["modulus"]
    bits = n.bit_length()
    bits = (bits + 7) // 8 * 8
    size, half = bits // 8, bits // 16
    header = bytes([0x07, 0x02, 0, 0]) + u32(CALG_RSA_SIGN)
    snk = (header + u32(0x32415352) + u32(bits) + u32(f["publicExponent"]) + le(n, size) +
           le(f["prime1"], half) + le(f["prime2"], half) + le(f["exponent1"], half) +
           le(f["exponent2"], half) + le(f["coefficient"], half) + le(f["privateExponent"], size))
    public_blob = (bytes([0x06, 0x02, 0, 0]) + u32(CALG_RSA_SIGN) + u32(0x31415352) + u32(bits) +
                   u32(f["publicExponent"]) + le(n, size))
    public = u32(CALG_RSA_SIGN) + u32(CALG_SHA1) + u32(len(public_blob)) + public_blob
    for path, data in ((snk_path, snk), (public_path, public)):
        try:
            with open(path, "rb") as old:
                if old.read() == data:
                    continue
        except OSError:
            pass
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
