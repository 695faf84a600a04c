# Sourced by the benchmark scripts: the tax-table database they load into, and the bounded waits
# (scripts/wait.sh): each run of a benchmark program ends within BENCH_TIMEOUT seconds (default
# 3600).
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/wait.sh"
bench_timeout=${BENCH_TIMEOUT:-3600}

# Writes WORK/schema.sql (the table and the view) and makes WORK/template.fdb with it, through
# BUILD's window_load and sql-run.
bench_template() {
  local work=$1 build=$2
  printf '%s\n' \
    "CREATE TABLE IRS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS SMALLINT NOT NULL, TABELA SMALLINT, ESCALAO SMALLINT, DESCRICAO VARCHAR(80), LIMITE NUMERIC(15,2), TAXA NUMERIC(7,4), PARCELA NUMERIC(15,2), DEPENDENTES SMALLINT);" \
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, TABELA, ESCALAO, DESCRICAO, LIMITE, TAXA, PARCELA, DEPENDENTES FROM IRS;" \
    "COMMIT;" >"$work/schema.sql"
  bounded "window_load to create the template database" 120 "$build"/bench/window_load --create "$work/template.fdb"
  bounded "sql-run to load the template's schema" 120 "$build"/tools/sql-run "$work/template.fdb" "$work/schema.sql" >/dev/null
}
