#!/usr/bin/env python3
"""Signs a table of GET requests with botocore's S3 SigV4 signer and writes the stages.

The C++ signer must reproduce every stage byte for byte. Usage:
  reference_signer.py OUT.json      every case as one JSON array (written at test time)
  reference_signer.py --golden DIR  the GOLDEN cases as readable files, one folder each (checked in)
"""
import datetime
import json
import pathlib
import sys
from urllib.parse import quote

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
HEX_ID = "0123456789abcdef0123456789abcdef"
HEX_SECRET = "fedcba9876543210" * 4
AWS_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"

# name, host, path, query pairs, unix seconds, access key id, secret
CASES = [
    ("object read, no query", "abc.r2.example.com", "/loaders/alpha/1.2.0.exe", [],
     1700000000, HEX_ID, HEX_SECRET),
    ("first listing page", "abc.r2.example.com", "/loaders/",
     [("list-type", "2"), ("prefix", "alpha/")], 1700000000, HEX_ID, HEX_SECRET),
    ("later page, token with / + =", "abc.r2.example.com", "/loaders/",
     [("list-type", "2"), ("prefix", "alpha/"), ("continuation-token", "1/ab+Cd==")],
     1700000001, HEX_ID, HEX_SECRET),
    ("folder listing", "abc.r2.example.com", "/loaders/",
     [("list-type", "2"), ("delimiter", "/")], 1735689599, HEX_ID, HEX_SECRET),
    ("key with blanks and UTF-8", "127.0.0.1:9443", "/loaders/\u00e4 b/\u0444\u0430\u0439\u043b 1.0.exe",
     [], 951782400, HEX_ID, HEX_SECRET),
    ("key with + = % and unreserved marks", "127.0.0.1:9443", "/loaders/a+b/c=d/100%/-._~x.exe",
     [], 1700000000, "AKIDEXAMPLE", AWS_SECRET),
    ("dot segments and double slashes stay", "host", "/loaders/a/../b/./c//d", [],
     1700000000, HEX_ID, HEX_SECRET),
    ("repeated keys order by value, empty values", "host", "/loaders/",
     [("b", "2"), ("a", "10"), ("a", ""), ("a", "9"), ("ab", "1")], 1700000000, HEX_ID, HEX_SECRET),
    ("query texts with blanks, &, ?, UTF-8", "host", "/loaders/",
     [("prefix", "a b&c?d/\u00e9/"), ("k ey", "v+al=ue")], 4102444799, HEX_ID, HEX_SECRET),
    ("the first second", "host", "/loaders/x", [], 0, HEX_ID, HEX_SECRET),
    ("the last second the clock can hold", "host", "/loaders/x", [], 9223372035, HEX_ID,
     HEX_SECRET),
]

# The cases kept in tests/r2/golden, so a reader sees each stage without running botocore.
GOLDEN = [
    ("01-object-read", "object read, no query"),
    ("02-first-listing-page", "first listing page"),
    ("03-token-with-slash-plus-equals", "later page, token with / + ="),
    ("04-key-with-blanks-and-utf8", "key with blanks and UTF-8"),
    ("05-repeated-keys-empty-values", "repeated keys order by value, empty values"),
    ("06-query-with-blanks-marks-utf8", "query texts with blanks, &, ?, UTF-8"),
]


def sign(name, host, path, query, seconds, access_key_id, secret):
    timestamp = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y%m%dT%H%M%SZ")
    # botocore's S3 serializer encodes the key this way before signing; the signer takes it as is.
    url = "https://" + host + quote(path, safe="/~")
    request = AWSRequest(method="GET", url=url, params=list(query))
    request.headers["host"] = host
    request.headers["x-amz-content-sha256"] = EMPTY_SHA256
    request.headers["x-amz-date"] = timestamp
    request.context["timestamp"] = timestamp
    auth = S3SigV4Auth(Credentials(access_key_id, secret), "s3", "auto")
    canonical_request = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical_request)
    signature = auth.signature(string_to_sign, request)
    auth._inject_signature_to_request(request, signature)
    return {
        "name": name,
        "host": host,
        "path": path,
        "query": [list(pair) for pair in query],
        "seconds": seconds,
        "access_key_id": access_key_id,
        "secret_access_key": secret,
        "timestamp": timestamp,
        "canonical_request": canonical_request,
        "string_to_sign": string_to_sign,
        "signature": signature,
        "authorization": request.headers["Authorization"],
        "url": url + "?" + auth.canonical_query_string(request),
    }


def write_golden(folder, cases):
    by_name = {case["name"]: case for case in cases}
    for folder_name, name in GOLDEN:
        case = by_name[name]
        out = pathlib.Path(folder) / folder_name
        out.mkdir(parents=True, exist_ok=True)
        inputs = ",\n".join(f'  "{key}": {json.dumps(case[key], ensure_ascii=False)}' for key in
                             ("name", "host", "path", "query", "seconds", "access_key_id",
                              "secret_access_key"))
        texts = {
            "request.json": "{\n" + inputs + "\n}",
            "canonical_request.txt": case["canonical_request"],
            "string_to_sign.txt": case["string_to_sign"],
            "signature.txt": case["signature"],
            "signed_request.txt": "\n".join([
                "GET " + case["url"],
                "host: " + case["host"],
                "x-amz-content-sha256: " + EMPTY_SHA256,
                "x-amz-date: " + case["timestamp"],
                "Authorization: " + case["authorization"],
            ]),
        }
        # One line break ends every file; the readers drop it.
        for file_name, text in texts.items():
            (out / file_name).write_text(text + "\n", encoding="utf-8", newline="\n")


def main():
    cases = [sign(*case) for case in CASES]
    if sys.argv[1] == "--golden":
        write_golden(sys.argv[2], cases)
        return
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        json.dump(cases, out, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
