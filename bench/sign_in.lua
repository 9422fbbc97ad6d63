-- A sign-in with a made-up account: the service asks the identity server, which refuses it (or,
-- when it hangs, never answers). Nothing here is a real credential.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"bench-nobody","password":"not-a-real-password"}'
