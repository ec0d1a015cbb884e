/*
 * Supplies the cloud's PostgreSQL schema as one SQL script. It creates a NOLOGIN cloud_user group
 * role, the cloud schema and its owner-keyed tables, an own_rows policy on each table, grants for
 * cloud_user, and plpgsql functions for users' sessions and for administration. Users' sessions
 * reach their data through plain queries and cloud.save_zone, cloud.save_records and
 * cloud.listen_changes. The admin_* functions act on a named owner and are revoked from PUBLIC.
 * Zone events go to cloud.db_changes with a pg_notify on the owner's md5-named channel, while
 * record saves and deletions advance the zone's seq, which fetchers compare against their tokens.
 */
#include "modules/quenlow-sync/cloud/postgres_schema.h"

namespace cloud::pg {

// Every table carries its owner and is filtered by row-level security on
// owner = current_user::text, forced even for the tables' owner, so a cloud user's
// session can neither read nor change nor create another user's rows.
// Functions run with the caller's rights, so the policies hold inside them.
// Owners are text in the C collation, the collation of role names, so that
// owner = current_user::text can use the owner-led key indexes; otherwise
// every save would scan the zone.
const char* schemaSql() {
  // The script takes an advisory lock for its transaction, so concurrent installs wait for each
  // other. Creation is guarded by IF NOT EXISTS, OR REPLACE or a prior drop, so running the script
  // again updates in place. In save_records a new tag is the hex incarnation and hex seq joined by
  // a dash: incarnation 1 and seq 26 give 1-1a. The quota check counts the bytes of the owner's
  // fields text, subtracting the old fields and adding the merged ones: with 900 used, old 100,
  // merged 250 and quota 1000, the result is 1050 and code 25.
  return R"sql(
SELECT pg_advisory_xact_lock(hashtextextended('arbelune cloud schema', 0));
SET LOCAL client_min_messages = warning;

DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'cloud_user') THEN
    CREATE ROLE cloud_user NOLOGIN;
  END IF;
END $$;

CREATE SCHEMA IF NOT EXISTS cloud;
REVOKE ALL ON SCHEMA cloud FROM PUBLIC;
GRANT USAGE ON SCHEMA cloud TO cloud_user;

CREATE TABLE IF NOT EXISTS cloud.users(
  owner text COLLATE "C" PRIMARY KEY DEFAULT current_user,
  restricted boolean NOT NULL DEFAULT false,
  quota bigint);
CREATE TABLE IF NOT EXISTS cloud.zones(
  owner text COLLATE "C" NOT NULL DEFAULT current_user, container text NOT NULL, zone text NOT NULL,
  incarnation bigint NOT NULL, seq bigint NOT NULL, state text NOT NULL,
  PRIMARY KEY(owner, container, zone));
CREATE TABLE IF NOT EXISTS cloud.records(
  owner text COLLATE "C" NOT NULL DEFAULT current_user, container text NOT NULL, zone text NOT NULL, name text NOT NULL,
  type text NOT NULL, tag text NOT NULL, seq bigint NOT NULL, fields jsonb NOT NULL,
  created timestamptz NOT NULL DEFAULT now(), modified timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY(owner, container, zone, name));
-- For fetches (seq > token, tokens are never negative). Partial, so that
-- the planner cannot take it for a look-up by name, which it would do on a
-- table without statistics, filtering the whole zone for every save.
CREATE INDEX IF NOT EXISTS records_by_seq ON cloud.records(owner, container, zone, seq) WHERE seq > 0;
CREATE TABLE IF NOT EXISTS cloud.tombstones(
  owner text COLLATE "C" NOT NULL DEFAULT current_user, container text NOT NULL, zone text NOT NULL, name text NOT NULL,
  type text NOT NULL, seq bigint NOT NULL,
  PRIMARY KEY(owner, container, zone, name));
CREATE TABLE IF NOT EXISTS cloud.db_changes(
  id bigserial PRIMARY KEY, owner text COLLATE "C" NOT NULL DEFAULT current_user, container text NOT NULL,
  zone text NOT NULL, kind text NOT NULL);
CREATE INDEX IF NOT EXISTS db_changes_by_owner ON cloud.db_changes(owner, container, id);
CREATE TABLE IF NOT EXISTS cloud.assets(
  owner text COLLATE "C" NOT NULL DEFAULT current_user, id text NOT NULL, size bigint NOT NULL,
  PRIMARY KEY(owner, id));
CREATE TABLE IF NOT EXISTS cloud.asset_chunks(
  owner text COLLATE "C" NOT NULL DEFAULT current_user, id text NOT NULL, n integer NOT NULL, data bytea NOT NULL,
  PRIMARY KEY(owner, id, n));
-- Recordings and scores arrive compressed already; trying again costs time.
ALTER TABLE cloud.asset_chunks ALTER COLUMN data SET STORAGE EXTERNAL;

DO $$
DECLARE t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['users', 'zones', 'records', 'tombstones', 'db_changes', 'assets', 'asset_chunks'] LOOP
    EXECUTE format('ALTER TABLE cloud.%I ENABLE ROW LEVEL SECURITY', t);
    EXECUTE format('ALTER TABLE cloud.%I FORCE ROW LEVEL SECURITY', t);
    EXECUTE format('DROP POLICY IF EXISTS own_rows ON cloud.%I', t);
    EXECUTE format('CREATE POLICY own_rows ON cloud.%I USING (owner = current_user::text) WITH CHECK (owner = current_user::text)', t);
  END LOOP;
END $$;

GRANT SELECT ON cloud.users TO cloud_user;
GRANT SELECT, INSERT, UPDATE ON cloud.zones, cloud.records TO cloud_user;
GRANT SELECT, DELETE ON cloud.tombstones TO cloud_user;
GRANT SELECT, INSERT ON cloud.db_changes, cloud.assets, cloud.asset_chunks TO cloud_user;
GRANT USAGE ON SEQUENCE cloud.db_changes_id_seq TO cloud_user;

-- Each user's push channel; the name says nothing about the data.
CREATE OR REPLACE FUNCTION cloud.channel(p_owner text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT 'cloud_' || md5(p_owner) $$;

CREATE OR REPLACE FUNCTION cloud.listen_changes() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE format('LISTEN %I', cloud.channel(current_user));
END $$;

-- Zone changes of one owner are written one transaction at a time, so their
-- ids follow commit order and a fetcher's token never passes a change that
-- commits late.
CREATE OR REPLACE FUNCTION cloud.log_zone_change(p_owner text, p_container text, p_zone text, p_kind text)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO cloud.db_changes(owner, container, zone, kind) VALUES (p_owner, p_container, p_zone, p_kind);
  PERFORM pg_notify(cloud.channel(p_owner), '');
END $$;

CREATE OR REPLACE FUNCTION cloud.lock_zone_log(p_owner text) RETURNS void
LANGUAGE sql AS $$ SELECT pg_advisory_xact_lock(hashtextextended('cloud zone log ' || p_owner, 0)) $$;

CREATE OR REPLACE FUNCTION cloud.save_zone(p_container text, p_zone text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE z_state text;
BEGIN
  PERFORM cloud.lock_zone_log(current_user);
  SELECT z.state INTO z_state FROM cloud.zones z
   WHERE z.owner = current_user::text AND z.container = p_container AND z.zone = p_zone FOR UPDATE;
  IF FOUND AND z_state = 'active' THEN RETURN; END IF;
  IF FOUND THEN
    UPDATE cloud.zones z SET incarnation = z.incarnation + 1, state = 'active'
     WHERE z.owner = current_user::text AND z.container = p_container AND z.zone = p_zone;
  ELSE
    INSERT INTO cloud.zones(container, zone, incarnation, seq, state) VALUES (p_container, p_zone, 1, 0, 'active');
  END IF;
  PERFORM cloud.log_zone_change(current_user, p_container, p_zone, 'saved');
END $$;

-- A batch of saves, each checked in the server's order: zone missing or
-- deleted 26, purged or reset 28, changed since the caller's tag 14 (with
-- the server's version), tag for a missing record 11, another type 12, over
-- quota 25; otherwise the set keys merge into the stored ones under a new
-- tag. Each save stands alone, one result row per save, in order. The zone
-- row stays locked to the end of the transaction, so the zone's change
-- counter follows commit order; it is written once per batch, since every
-- update of that one row leaves a version behind until vacuum.
-- p_saves: [{"name", "type", "tag" ("" for a new record), "fields"}].
CREATE OR REPLACE FUNCTION cloud.save_records(p_container text, p_zone text, p_saves jsonb)
RETURNS TABLE(o_code integer, o_tag text, o_incarnation bigint, o_type text, o_fields jsonb)
LANGUAGE plpgsql AS $$
DECLARE
  z cloud.zones%ROWTYPE;
  zone_code integer := 0;
  r cloud.records%ROWTYPE;
  s jsonb;
  next_seq bigint;
  allowed bigint;
  used bigint;
  merged jsonb;
BEGIN
  SELECT * INTO z FROM cloud.zones x
   WHERE x.owner = current_user::text AND x.container = p_container AND x.zone = p_zone FOR UPDATE;
  IF NOT FOUND OR z.state = 'deleted' THEN zone_code := 26;
  ELSIF z.state <> 'active' THEN zone_code := 28;
  END IF;
  next_seq := z.seq;
  SELECT u.quota INTO allowed FROM cloud.users u WHERE u.owner = current_user::text;
  IF allowed IS NOT NULL THEN
    SELECT coalesce(sum(octet_length(x.fields::text)), 0) INTO used FROM cloud.records x
     WHERE x.owner = current_user::text;
  END IF;
  FOR s IN SELECT e.value FROM jsonb_array_elements(p_saves) WITH ORDINALITY e ORDER BY e.ordinality LOOP
    o_code := zone_code; o_tag := NULL; o_incarnation := z.incarnation; o_type := NULL; o_fields := NULL;
    IF zone_code <> 0 THEN RETURN NEXT; CONTINUE; END IF;
    SELECT * INTO r FROM cloud.records x
     WHERE x.owner = current_user::text AND x.container = p_container AND x.zone = p_zone AND x.name = s->>'name';
    IF FOUND THEN
      IF s->>'tag' = '' OR s->>'tag' <> r.tag THEN
        o_code := 14; o_tag := r.tag; o_type := r.type; o_fields := r.fields;
        RETURN NEXT; CONTINUE;
      END IF;
      IF r.type <> s->>'type' THEN o_code := 12; RETURN NEXT; CONTINUE; END IF;
      merged := r.fields || (s->'fields');
    ELSIF s->>'tag' <> '' THEN
      o_code := 11; RETURN NEXT; CONTINUE;
    ELSE
      merged := s->'fields';
    END IF;
    IF allowed IS NOT NULL THEN
      IF used - coalesce(octet_length(r.fields::text), 0) + octet_length(merged::text) > allowed THEN
        o_code := 25; RETURN NEXT; CONTINUE;
      END IF;
      used := used - coalesce(octet_length(r.fields::text), 0) + octet_length(merged::text);
    END IF;
    next_seq := next_seq + 1;
    o_tag := to_hex(z.incarnation) || '-' || to_hex(next_seq);
    INSERT INTO cloud.records(container, zone, name, type, tag, seq, fields)
    VALUES (p_container, p_zone, s->>'name', s->>'type', o_tag, next_seq, merged)
    ON CONFLICT (owner, container, zone, name)
    DO UPDATE SET tag = EXCLUDED.tag, seq = EXCLUDED.seq, fields = EXCLUDED.fields, modified = now();
    DELETE FROM cloud.tombstones x
     WHERE x.owner = current_user::text AND x.container = p_container AND x.zone = p_zone AND x.name = s->>'name';
    o_code := 0; o_type := s->>'type'; o_fields := merged;
    RETURN NEXT;
  END LOOP;
  IF next_seq > z.seq THEN
    UPDATE cloud.zones x SET seq = next_seq
     WHERE x.owner = current_user::text AND x.container = p_container AND x.zone = p_zone;
    PERFORM pg_notify(cloud.channel(current_user), '');
  END IF;
END $$;

-- What only the server side does, for a named owner.
CREATE OR REPLACE FUNCTION cloud.is_cloud_user(p_user text) RETURNS boolean
LANGUAGE sql STABLE AS $$
  SELECT EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles u ON u.oid = m.member
                 WHERE g.rolname = 'cloud_user' AND u.rolname = p_user)
$$;

CREATE OR REPLACE FUNCTION cloud.admin_create_user(p_user text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = p_user) THEN
    EXECUTE format('CREATE ROLE %I LOGIN IN ROLE cloud_user', p_user);
  ELSIF cloud.is_cloud_user(p_user) THEN
    EXECUTE format('ALTER ROLE %I LOGIN', p_user);
  ELSE
    RAISE EXCEPTION 'role "%" exists and is not a cloud user', p_user;
  END IF;
  INSERT INTO cloud.users(owner) VALUES (p_user) ON CONFLICT DO NOTHING;
END $$;

-- Takes effect at once: the user's open sessions end too.
CREATE OR REPLACE FUNCTION cloud.admin_revoke_login(p_user text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT cloud.is_cloud_user(p_user) THEN RAISE EXCEPTION 'no cloud user "%"', p_user; END IF;
  EXECUTE format('ALTER ROLE %I NOLOGIN', p_user);
  PERFORM pg_terminate_backend(a.pid) FROM pg_stat_activity a WHERE a.usename = p_user;
END $$;

CREATE OR REPLACE FUNCTION cloud.admin_set_user(p_user text, p_restricted boolean, p_set_quota boolean, p_quota bigint)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF NOT cloud.is_cloud_user(p_user) THEN RAISE EXCEPTION 'no cloud user "%"', p_user; END IF;
  INSERT INTO cloud.users(owner) VALUES (p_user) ON CONFLICT DO NOTHING;
  IF p_restricted IS NOT NULL THEN UPDATE cloud.users SET restricted = p_restricted WHERE owner = p_user; END IF;
  IF p_set_quota THEN UPDATE cloud.users SET quota = p_quota WHERE owner = p_user; END IF;
END $$;

CREATE OR REPLACE FUNCTION cloud.admin_delete_zone(p_user text, p_container text, p_zone text, p_reason text)
RETURNS boolean LANGUAGE plpgsql AS $$
BEGIN
  IF p_reason NOT IN ('deleted', 'purged', 'encryptedDataReset') THEN RAISE EXCEPTION 'unknown reason "%"', p_reason; END IF;
  PERFORM cloud.lock_zone_log(p_user);
  UPDATE cloud.zones x SET state = p_reason WHERE x.owner = p_user AND x.container = p_container AND x.zone = p_zone;
  IF NOT FOUND THEN RETURN false; END IF;
  DELETE FROM cloud.records x WHERE x.owner = p_user AND x.container = p_container AND x.zone = p_zone;
  DELETE FROM cloud.tombstones x WHERE x.owner = p_user AND x.container = p_container AND x.zone = p_zone;
  PERFORM cloud.log_zone_change(p_user, p_container, p_zone, p_reason);
  RETURN true;
END $$;

CREATE OR REPLACE FUNCTION cloud.admin_delete_record(p_user text, p_container text, p_zone text, p_name text)
RETURNS boolean LANGUAGE plpgsql AS $$
DECLARE
  z cloud.zones%ROWTYPE;
  r_type text;
BEGIN
  SELECT * INTO z FROM cloud.zones x
   WHERE x.owner = p_user AND x.container = p_container AND x.zone = p_zone FOR UPDATE;
  IF NOT FOUND THEN RETURN false; END IF;
  DELETE FROM cloud.records x
   WHERE x.owner = p_user AND x.container = p_container AND x.zone = p_zone AND x.name = p_name
  RETURNING x.type INTO r_type;
  IF NOT FOUND THEN RETURN false; END IF;
  INSERT INTO cloud.tombstones VALUES (p_user, p_container, p_zone, p_name, r_type, z.seq + 1)
  ON CONFLICT (owner, container, zone, name) DO UPDATE SET type = EXCLUDED.type, seq = EXCLUDED.seq;
  UPDATE cloud.zones x SET seq = z.seq + 1 WHERE x.owner = p_user AND x.container = p_container AND x.zone = p_zone;
  PERFORM pg_notify(cloud.channel(p_user), '');
  RETURN true;
END $$;

REVOKE ALL ON FUNCTION cloud.admin_create_user(text), cloud.admin_revoke_login(text),
  cloud.admin_set_user(text, boolean, boolean, bigint), cloud.admin_delete_zone(text, text, text, text),
  cloud.admin_delete_record(text, text, text, text), cloud.log_zone_change(text, text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION cloud.log_zone_change(text, text, text, text) TO cloud_user;
)sql";
}

}  // namespace cloud::pg
