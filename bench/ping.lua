-- Sends the tenant key with every request when BENCH_CLIENT_KEY is set; read
-- from the environment so that the key stays off command lines.
local key = os.getenv("BENCH_CLIENT_KEY")
if key and key ~= "" then
  wrk.headers["X-Client-Key"] = key
end
