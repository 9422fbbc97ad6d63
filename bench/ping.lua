-- Sends the tenant key with every request when BENCH_CLIENT_KEY is set, and a bearer token when
-- BENCH_BEARER is set (a signed-in route); read from the environment so that neither reaches a
-- command line.
local key = os.getenv("BENCH_CLIENT_KEY")
if key and key ~= "" then
  wrk.headers["X-Client-Key"] = key
end
local bearer = os.getenv("BENCH_BEARER")
if bearer and bearer ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. bearer
end
