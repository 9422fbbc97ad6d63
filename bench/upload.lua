-- One file per request: BENCH_UPLOAD_FILE as a multipart form (field "files") to a service's
-- upload route with the tenant key and the signed-in user's token (BENCH_BEARER), or, with
-- BENCH_UPLOAD_RAW=1, as the raw body of a PUT (a presigned object URL of the store). Read from
-- the environment, like the key and the token.
local f = assert(io.open(os.getenv("BENCH_UPLOAD_FILE"), "rb"))
local data = f:read("*a")
f:close()
if os.getenv("BENCH_UPLOAD_RAW") == "1" then
  wrk.method = "PUT"
  wrk.body = data
else
  local boundary = "bench-upload-boundary-7d1c"
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
  wrk.body = "--" .. boundary .. "\r\n" ..
    "Content-Disposition: form-data; name=\"files\"; filename=\"upload.bin\"\r\n" ..
    "Content-Type: application/octet-stream\r\n\r\n" .. data .. "\r\n--" .. boundary .. "--\r\n"
  local key = os.getenv("BENCH_CLIENT_KEY")
  if key and key ~= "" then
    wrk.headers["X-Client-Key"] = key
  end
  local bearer = os.getenv("BENCH_BEARER")
  if bearer and bearer ~= "" then
    wrk.headers["Authorization"] = "Bearer " .. bearer
  end
end
