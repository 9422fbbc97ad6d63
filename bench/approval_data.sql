-- Fills a migrated, empty database with a reproducible data set for the article list and the
-- approval queues: 10 tenants, 5 levels each, 1,000 users, :articles articles (default 100,000)
-- with approval flows in every state, their step logs, and category links. Every value follows
-- from the row number, so two runs build the same rows. Run with psql:
--   psql -v ON_ERROR_STOP=1 -v articles=100000 -f bench/approval_data.sql DSN
\if :{?articles}
\else
  \set articles 100000
\endif
\set tenants 10
\set users 1000

BEGIN;

-- Tenants with fixed keys: 00000000-0000-0000-0000-00000000000N.
INSERT INTO clients (id, name, is_active)
SELECT ('00000000-0000-0000-0000-' || lpad(t::text, 12, '0'))::uuid, 'Tenant ' || t, true
FROM generate_series(1, :tenants) t;

-- Five levels per tenant; level_number 1 is the top, each level's parent the one above.
INSERT INTO user_levels (id, name, alias_name, level_number, parent_level_id, is_approval_active, client_id, is_active)
SELECT (t - 1) * 5 + n, 'Level ' || n || ' of ' || t, 'level-' || n || '-' || t, n,
       CASE WHEN n > 1 THEN (t - 1) * 5 + n - 1 END, n > 2,
       ('00000000-0000-0000-0000-' || lpad(t::text, 12, '0'))::uuid, true
FROM generate_series(1, :tenants) t, generate_series(1, 5) n;

-- Users spread over the tenants and their levels: user u belongs to tenant (u - 1) % 10 + 1.
INSERT INTO users (id, username, email, fullname, user_level_id, keycloak_id, client_id, is_active)
SELECT u, 'user' || u, 'user' || u || '@example.test', 'User ' || u,
       ((u - 1) % :tenants) * 5 + ((u - 1) / :tenants) % 5 + 1, 'kc-' || u,
       ('00000000-0000-0000-0000-' || lpad(((u - 1) % :tenants + 1)::text, 12, '0'))::uuid, true
FROM generate_series(1, :users) u;

-- One default workflow per tenant: Editor (level 3) -> Senior Editor (4) -> Chief Editor (5).
INSERT INTO approval_workflows (id, name, description, is_default, is_active, client_id)
SELECT t, '3-Level Approval Workflow', 'Editor -> Senior Editor -> Chief Editor', true, true,
       ('00000000-0000-0000-0000-' || lpad(t::text, 12, '0'))::uuid
FROM generate_series(1, :tenants) t;
INSERT INTO approval_workflow_steps (id, workflow_id, step_order, step_name, required_user_level_id, is_active, client_id)
SELECT (t - 1) * 3 + s, t, s, 'Step ' || s, (t - 1) * 5 + s + 2, true,
       ('00000000-0000-0000-0000-' || lpad(t::text, 12, '0'))::uuid
FROM generate_series(1, :tenants) t, generate_series(1, 3) s;

-- Articles. Article i belongs to tenant (i - 1) % 10 + 1 and was written by a user of that
-- tenant picked by a hash of i; its state follows another hash of i, k in 0..19:
--   0-3 needs no approval (bypassed, published)   4 exempt        5-10 in progress (status 1)
--   11-15 approved and published (status 2)       16-17 rejected  18-19 revision requested (4)
INSERT INTO articles (id, title, slug, description, category_id, html_description, type_id, tags, created_by_id,
                      status_id, workflow_id, current_approval_step, bypass_approval, approval_exempt, is_publish,
                      published_at, is_draft, client_id, is_active, created_at, updated_at)
SELECT i, 'Article ' || i, 'article-' || i, 'Description of article ' || i, 0, '<p>' || i || '</p>', i % 3 + 1,
       'tag' || i % 7, ((i - 1) % :tenants) + 1 + :tenants * (abs(hashint4(i + 1000000)) % (:users / :tenants)),
       CASE WHEN k < 5 THEN 2 WHEN k <= 10 THEN 1 WHEN k <= 15 THEN 2 WHEN k <= 17 THEN 3 ELSE 4 END,
       CASE WHEN k >= 5 THEN (i - 1) % :tenants + 1 END,
       CASE WHEN k BETWEEN 5 AND 10 THEN i % 3 + 1 WHEN k >= 18 THEN i % 3 + 1 ELSE 0 END,
       k < 4, k = 4, k < 4 OR k BETWEEN 11 AND 15,
       CASE WHEN k < 4 OR k BETWEEN 11 AND 15 THEN timestamp '2026-01-01' + i * interval '5 minutes' END,
       false, ('00000000-0000-0000-0000-' || lpad(((i - 1) % :tenants + 1)::text, 12, '0'))::uuid,
       i % 50 <> 0,  -- every 50th article is deleted
       timestamptz '2026-01-01 00:00:00+00' + i * interval '5 minutes',
       timestamptz '2026-01-01 00:00:00+00' + i * interval '5 minutes'
FROM generate_series(1, :articles) i, LATERAL (SELECT abs(hashint4(i)) % 20 AS k) s;

-- One flow per article that went through approval, in the article's state.
INSERT INTO article_approval_flows (id, article_id, workflow_id, current_step, status_id, submitted_by_id,
                                    submitted_at, completed_at, rejection_reason, revision_requested,
                                    revision_message, client_id, created_at, updated_at)
SELECT a.id, a.id, a.workflow_id,
       CASE a.status_id WHEN 2 THEN 0 ELSE a.current_approval_step END,
       a.status_id, a.created_by_id, a.created_at,
       CASE WHEN a.status_id IN (2, 3) THEN (a.created_at + interval '1 day')::timestamp END,
       CASE WHEN a.status_id = 3 THEN 'Not for us' END, a.status_id = 4,
       CASE WHEN a.status_id = 4 THEN 'Please shorten' END, a.client_id, a.created_at, a.created_at
FROM articles a WHERE a.workflow_id IS NOT NULL;

-- Step logs: an "approve" for every step a flow has passed, and the action that ended or
-- paused it.
INSERT INTO article_approval_step_logs (approval_flow_id, step_order, step_name, approved_by_id, action, message,
                                        processed_at, user_level_id, client_id, created_at)
SELECT f.id, s.step_order, s.step_name, f.submitted_by_id, 'approve', 'ok',
       f.submitted_at + s.step_order * interval '1 hour', s.required_user_level_id, f.client_id,
       f.submitted_at + s.step_order * interval '1 hour'
FROM article_approval_flows f
JOIN approval_workflow_steps s ON s.workflow_id = f.workflow_id
  AND s.step_order < CASE WHEN f.status_id = 2 THEN 4 ELSE f.current_step END;
INSERT INTO article_approval_step_logs (approval_flow_id, step_order, step_name, approved_by_id, action, message,
                                        processed_at, user_level_id, client_id, created_at)
SELECT f.id, s.step_order, s.step_name, f.submitted_by_id,
       CASE f.status_id WHEN 3 THEN 'reject' ELSE 'request_revision' END, 'see notes',
       f.submitted_at + interval '5 hours', s.required_user_level_id, f.client_id, f.submitted_at + interval '5 hours'
FROM article_approval_flows f
JOIN approval_workflow_steps s ON s.workflow_id = f.workflow_id AND s.step_order = GREATEST(f.current_step, 1)
WHERE f.status_id IN (3, 4);

-- Categories and category links. The category tables belong to the categories module; when it
-- has not created them yet, the few columns the links need are made here in the form that
-- module's migration completes.
CREATE TABLE IF NOT EXISTS article_categories (id serial PRIMARY KEY, title varchar, description varchar,
  client_id uuid, is_active boolean DEFAULT true, created_at timestamptz DEFAULT now(),
  updated_at timestamptz DEFAULT now());
CREATE TABLE IF NOT EXISTS article_category_details (id serial PRIMARY KEY, article_id int4, category_id int4,
  client_id uuid, is_active boolean, created_at timestamptz DEFAULT now(), updated_at timestamptz DEFAULT now());
INSERT INTO article_categories (id, title, description, client_id, is_active)
SELECT (t - 1) * 20 + c, 'Category ' || c, 'Category ' || c || ' of tenant ' || t,
       ('00000000-0000-0000-0000-' || lpad(t::text, 12, '0'))::uuid, true
FROM generate_series(1, :tenants) t, generate_series(1, 20) c;
INSERT INTO article_category_details (article_id, category_id, is_active)
SELECT a.id, ((a.id - 1) % :tenants) * 20 + c.n, true
FROM articles a, LATERAL (SELECT a.id % 20 + 1 AS n UNION ALL SELECT (a.id * 7) % 20 + 1 WHERE a.id % 3 = 0) c;

-- Later inserts through the service take ids past these.
SELECT setval(pg_get_serial_sequence('user_levels', 'id'), (SELECT max(id) FROM user_levels));
SELECT setval(pg_get_serial_sequence('users', 'id'), (SELECT max(id) FROM users));
SELECT setval(pg_get_serial_sequence('approval_workflows', 'id'), (SELECT max(id) FROM approval_workflows));
SELECT setval(pg_get_serial_sequence('approval_workflow_steps', 'id'), (SELECT max(id) FROM approval_workflow_steps));
SELECT setval(pg_get_serial_sequence('articles', 'id'), (SELECT max(id) FROM articles));
SELECT setval(pg_get_serial_sequence('article_approval_flows', 'id'), (SELECT max(id) FROM article_approval_flows));
SELECT setval(pg_get_serial_sequence('article_categories', 'id'), (SELECT max(id) FROM article_categories));

COMMIT;

VACUUM ANALYZE;
