#!/usr/bin/env python3
"""Signs a table of GET requests with botocore's S3 SigV4 signer and writes the stages as JSON.

The C++ signer must reproduce every stage byte for byte. Usage: reference_signer.py OUT.json
"""
import datetime
import json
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


def main():
    cases = [sign(*case) for case in CASES]
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        json.dump(cases, out, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
