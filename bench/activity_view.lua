-- A view of one article recorded through POST /activity-logs, with the tenant key; the key and
-- the article's id come from the environment (BENCH_CLIENT_KEY, BENCH_ARTICLE_ID).
local key = os.getenv("BENCH_CLIENT_KEY")
if key and key ~= "" then
  wrk.headers["X-Client-Key"] = key
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"activityTypeId":2,"url":"/news/bench","articleId":' .. (os.getenv("BENCH_ARTICLE_ID") or "0") .. '}'
