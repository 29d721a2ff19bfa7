-- The library database, format "v0.2".
--
-- The provider never creates or migrates this database: it opens an existing
-- file and checks its format row. This file is what creates one (the run
-- script on a fresh machine, the tests and the benchmarks).
--
-- Layout rules the store relies on:
--   * every ON CONFLICT target is the primary key or a unique constraint on
--     exactly those columns, and every INSERT OR IGNORE has its uniqueness;
--   * product_terms_sources, vn3_documents and vn3_document_items are
--     inserted without a column list, so their column order is fixed;
--   * dependency_observations.confirmed_by_human defaults to 0 and
--     warehouse_items.artifact_mode to NULL (no insert names them);
--   * row ids given by the database: observation_id and event_id.
-- Columns are one per line ("name TYPE [NOT NULL] ..."), table constraints on
-- lines of their own.

PRAGMA journal_mode = WAL;

CREATE TABLE zov_meta (
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (key)
);

CREATE TABLE products (
  product_id TEXT NOT NULL,
  native_product_id TEXT NOT NULL,
  library_type TEXT,
  variant_name TEXT,
  source_url TEXT NOT NULL,
  final_url TEXT,
  status TEXT NOT NULL,
  source_locale TEXT,
  source_category TEXT,
  title TEXT,
  description TEXT,
  age_restriction TEXT,
  adult INTEGER,
  availability TEXT,
  price_amount TEXT,
  price_currency TEXT,
  shop_name TEXT,
  shop_url TEXT,
  image_urls TEXT,
  video_urls TEXT,
  subproducts TEXT,
  search_text_normalized TEXT NOT NULL,
  source_published_at TEXT,
  content_hash TEXT NOT NULL,
  observed_at TEXT NOT NULL,
  run_id TEXT,
  processor_version TEXT NOT NULL,
  missing_fields TEXT NOT NULL,
  PRIMARY KEY (product_id)
);
CREATE INDEX products_native_product_id ON products (native_product_id);

CREATE TABLE product_library_memberships (
  product_id TEXT NOT NULL,
  library_type TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  UNIQUE (product_id, library_type)
);

CREATE TABLE product_downloadables (
  downloadable_id INTEGER PRIMARY KEY,
  product_id TEXT NOT NULL,
  anchor_text TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  last_seen_run_id TEXT,
  library_type TEXT
);
CREATE INDEX product_downloadables_product ON product_downloadables (product_id);

CREATE TABLE product_description_links (
  product_id TEXT NOT NULL,
  target_ids TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  observed_at TEXT NOT NULL,
  PRIMARY KEY (product_id)
);

CREATE TABLE dependency_observations (
  observation_id INTEGER PRIMARY KEY,
  product_id TEXT NOT NULL,
  dep_kind TEXT NOT NULL,
  dep_name TEXT NOT NULL,
  raw_quote TEXT NOT NULL,
  source_span TEXT NOT NULL,
  version_hint TEXT,
  resolved_ref_product_id TEXT,
  resolution_evidence TEXT,
  confirmed_by_human INTEGER NOT NULL DEFAULT 0,
  extraction_method TEXT NOT NULL,
  extracted_by TEXT NOT NULL,
  observed_at TEXT NOT NULL,
  processor_version TEXT NOT NULL,
  content_hash TEXT,
  run_id TEXT
);

CREATE TABLE warehouse_items (
  warehouse_item_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  folder_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at TEXT NOT NULL,
  artifact_mode TEXT DEFAULT NULL,
  PRIMARY KEY (warehouse_item_id)
);

CREATE TABLE local_artifacts (
  artifact_sha256 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  suggested_file_name TEXT,
  inspection_state TEXT NOT NULL,
  download_id TEXT,
  first_seen_at TEXT NOT NULL,
  inspected_at TEXT,
  rejection_reason TEXT,
  PRIMARY KEY (artifact_sha256)
);
CREATE INDEX local_artifacts_download ON local_artifacts (download_id);

CREATE TABLE artifact_copies (
  copy_id TEXT NOT NULL,
  artifact_sha256 TEXT NOT NULL,
  warehouse_item_id TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  stored_path TEXT NOT NULL,
  role TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (copy_id),
  UNIQUE (warehouse_item_id, relative_path)
);
CREATE INDEX artifact_copies_artifact ON artifact_copies (artifact_sha256);

CREATE TABLE artifact_mappings (
  artifact_sha256 TEXT NOT NULL,
  product_id TEXT NOT NULL,
  native_subproduct_id TEXT,
  channel TEXT,
  mapped_at TEXT NOT NULL,
  UNIQUE (artifact_sha256, product_id)
);
CREATE INDEX artifact_mappings_product ON artifact_mappings (product_id);

CREATE TABLE managed_library_files (
  downloadable_id INTEGER PRIMARY KEY,
  copy_id TEXT NOT NULL,
  download_id TEXT NOT NULL,
  bound_at TEXT NOT NULL
);
CREATE INDEX managed_library_files_copy ON managed_library_files (copy_id);

CREATE TABLE superseded_generated_copies (
  copy_id TEXT NOT NULL,
  replaced_original_sha256 TEXT NOT NULL,
  superseded_at TEXT NOT NULL,
  PRIMARY KEY (copy_id)
);

CREATE TABLE archive_members (
  copy_id TEXT NOT NULL,
  parent_copy_id TEXT NOT NULL,
  parent_sha256 TEXT NOT NULL,
  member_path TEXT NOT NULL,
  PRIMARY KEY (copy_id)
);
CREATE INDEX archive_members_parent ON archive_members (parent_copy_id, member_path);

CREATE TABLE archive_expansions (
  parent_copy_id TEXT NOT NULL,
  parent_sha256 TEXT NOT NULL,
  state TEXT NOT NULL,
  error_code TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (parent_copy_id)
);

CREATE TABLE download_events (
  event_id INTEGER PRIMARY KEY,
  download_id TEXT NOT NULL,
  attempt INTEGER NOT NULL,
  kind TEXT NOT NULL,
  source_url TEXT NOT NULL,
  initiated_from_page_url TEXT,
  url_chain TEXT,
  suggested_file_name TEXT,
  stored_path TEXT,
  expected_bytes INTEGER,
  received_bytes INTEGER,
  resumable INTEGER NOT NULL,
  failure_kind TEXT,
  occurred_at TEXT NOT NULL,
  UNIQUE (download_id, attempt, kind, occurred_at)
);
CREATE INDEX download_events_history ON download_events (download_id, attempt);

CREATE TABLE removed_library_cards (
  kind TEXT NOT NULL,
  target_id TEXT NOT NULL,
  removed_at TEXT NOT NULL,
  UNIQUE (kind, target_id)
);

CREATE TABLE removed_local_entries (
  warehouse_item_id TEXT NOT NULL,
  removed_at TEXT NOT NULL,
  PRIMARY KEY (warehouse_item_id)
);

CREATE TABLE removed_library_card_commands (
  command_id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  result_json TEXT NOT NULL,
  PRIMARY KEY (command_id)
);

CREATE TABLE removed_local_entry_commands (
  command_id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  result_json TEXT NOT NULL,
  PRIMARY KEY (command_id)
);

CREATE TABLE library_entry_metadata_commands (
  command_id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  result_json TEXT NOT NULL,
  PRIMARY KEY (command_id)
);

CREATE TABLE library_entry_metadata (
  warehouse_item_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  product_id TEXT,
  thumbnail_ref TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (warehouse_item_id)
);

CREATE TABLE product_terms_snapshots (
  product_id TEXT NOT NULL,
  observed_at TEXT NOT NULL,
  problem TEXT,
  PRIMARY KEY (product_id)
);

CREATE TABLE product_terms_sources (
  product_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  UNIQUE (product_id, source_id)
);
CREATE INDEX product_terms_sources_source ON product_terms_sources (source_id);

CREATE TABLE terms_sources (
  source_id TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_url TEXT NOT NULL,
  google_file_id TEXT,
  status TEXT NOT NULL,
  fetched_at TEXT,
  problem TEXT,
  sha256 TEXT,
  parser_version TEXT,
  PRIMARY KEY (source_id)
);

CREATE TABLE term_observations (
  product_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_url TEXT NOT NULL,
  source_sha256 TEXT,
  extracted_by TEXT NOT NULL,
  note TEXT NOT NULL,
  observed_at TEXT NOT NULL
);
CREATE INDEX term_observations_product_url ON term_observations (product_id, source_url);

CREATE TABLE vn3_documents (
  source_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  parser_version TEXT NOT NULL,
  status TEXT NOT NULL,
  generator_version TEXT,
  vn3_version TEXT,
  language TEXT,
  content_title TEXT,
  licensor TEXT,
  credit_notation TEXT,
  hashtags TEXT NOT NULL,
  agreement_version TEXT,
  special_note TEXT,
  warnings TEXT NOT NULL,
  UNIQUE (source_id, sha256, parser_version)
);

CREATE TABLE vn3_document_items (
  source_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  parser_version TEXT NOT NULL,
  item TEXT NOT NULL,
  term_key TEXT NOT NULL,
  value TEXT NOT NULL,
  condition TEXT,
  raw_text TEXT NOT NULL,
  summary_raw_text TEXT,
  UNIQUE (source_id, sha256, parser_version, item)
);

INSERT INTO zov_meta (key, value) VALUES ('format_version', 'v0.2');
