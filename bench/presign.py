#!/usr/bin/python3
"""Prints a presigned URL (AWS Signature Version 4 in the query, payload unsigned, one hour) for a
path-style object URL, so a load tool can GET or PUT the object straight at the store.

    S3_ENDPOINT=host:port S3_ACCESS_KEY=... S3_SECRET_KEY=... S3_LOCATION=... \
        bench/presign.py METHOD BUCKET KEY

With KEY "-" and METHOD DELETE it deletes the objects named on standard input, one a line
(what a load put), instead of printing. The keys come from the environment, never the command
line.
"""
import datetime
import hashlib
import hmac
import os
import sys
import urllib.parse
import urllib.request


def quote(text, safe="-_.~"):
    return urllib.parse.quote(text, safe=safe)


def presign(method, endpoint, bucket, key, access, secret, region, expires=3600):
    now = datetime.datetime.now(datetime.timezone.utc)
    amz_date, day = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
    scope = f"{day}/{region}/s3/aws4_request"
    path = "/" + quote(bucket) + "/" + quote(key, safe="-_.~/")
    query = {
        "X-Amz-Algorithm": "AWS4-HMAC-SHA256",
        "X-Amz-Credential": f"{access}/{scope}",
        "X-Amz-Date": amz_date,
        "X-Amz-Expires": str(expires),
        "X-Amz-SignedHeaders": "host",
    }
    canonical_query = "&".join(f"{quote(k)}={quote(v)}" for k, v in sorted(query.items()))
    request = "\n".join([method, path, canonical_query, f"host:{endpoint}\n", "host", "UNSIGNED-PAYLOAD"])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(request.encode()).hexdigest()])
    signing = ("AWS4" + secret).encode()
    for part in (day, region, "s3", "aws4_request"):
        signing = hmac.new(signing, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(signing, to_sign.encode(), hashlib.sha256).hexdigest()
    return f"http://{endpoint}{path}?{canonical_query}&X-Amz-Signature={signature}"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    method, bucket, key = sys.argv[1:]
    env = os.environ

    def url(m, k):
        return presign(m, env["S3_ENDPOINT"], bucket, k, env["S3_ACCESS_KEY"], env["S3_SECRET_KEY"],
                       env.get("S3_LOCATION") or "us-east-1")

    if method == "DELETE" and key == "-":
        for line in sys.stdin:
            if line.strip():
                urllib.request.urlopen(urllib.request.Request(url("DELETE", line.strip()), method="DELETE")).close()
        return
    print(url(method, key))


if __name__ == "__main__":
    main()
