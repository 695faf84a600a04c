// What the benchmarks share: a small deterministic generator and the tax-table script made with it, so every run builds the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// xorshift64; each benchmark keeps its own seed.
class Random {
 public:
  explicit Random(uint64_t seed) : FState(seed) {}
  uint32_t Next() {
    FState ^= FState << 13, FState ^= FState >> 7, FState ^= FState << 17;
    return static_cast<uint32_t>(FState >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t FState;
};

// A tax-table script of about `size` bytes: INSERT lines with quoted Latin-1 text, line and
// block comments, COMMIT and SET lines, and now and then a SET TERM block with a procedure.
inline std::string RealisticScript(size_t size) {
  static const char* const kTexts[] = {
      "N\xe3o casado - sem dependentes", "Casado, dois titulares", "Casado, \xfanico titular",
      "Titular com defici\xeancia", "Dependente; escal\xe3o 'm\xe9" "dio'", "Pens\xf5" "es"};
  Random r(0x9e3779b97f4a7c15ull);
  std::string t;
  t.reserve(size + 4096);
  t += "SET SQL DIALECT 3;\r\nSET NAMES WIN1252;\r\nSET AUTODDL OFF;\r\n";
  uint32_t id = 1;
  char line[512];
  while (t.size() < size) {
    t += "-- Tabela ";
    t += std::to_string(r.Below(12) + 1);
    t += ": reten\xe7\xe3o na fonte, trabalho dependente\r\n/* Escal\xf5" "es de rendimento\r\n"
         "   mensal; valores em euros */\r\n";
    const uint32_t rows = 200 + r.Below(400);
    for (uint32_t k = 0; k < rows && t.size() < size; ++k, ++id) {
      const int n = std::snprintf(
          line, sizeof line,
          "INSERT INTO IRS_TABELA (ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, VL_ATE, TX_MARGINAL, "
          "VL_PARCELA, DS_SITUACAO) VALUES (%u, %u, %u, %u.%02u, 0.%03u, %u.%02u, '%s');%s\r\n",
          id, 2020 + r.Below(6), r.Below(12) + 1, 700 + r.Below(9000), r.Below(100), r.Below(500),
          r.Below(900), r.Below(100), kTexts[r.Below(6)], r.Below(8) == 0 ? " -- revisto" : "");
      t.append(line, static_cast<size_t>(n));
    }
    t += "COMMIT;\r\n";
    if (r.Below(3) == 0) {
      t += "SET TERM ^ ;\r\nCREATE OR ALTER PROCEDURE P_IRS_";
      t += std::to_string(id);
      t += " (ANO INTEGER, VALOR NUMERIC(15,2))\r\nRETURNS (TAXA NUMERIC(5,3)) AS\r\n"
           "DECLARE VARIABLE N INTEGER;\r\nBEGIN\r\n  /* primeiro escal\xe3o; depois os outros */\r\n"
           "  SELECT FIRST 1 TX_MARGINAL FROM IRS_TABELA WHERE AA_CIVIL_IRS = :ANO AND VL_ATE >= :VALOR\r\n"
           "    ORDER BY VL_ATE INTO :TAXA;\r\n  IF (TAXA IS NULL) THEN\r\n  BEGIN\r\n    TAXA = 0;\r\n"
           "  END\r\n  N = CASE WHEN VALOR > 1000 THEN 1 ELSE 0 END;\r\n  SUSPEND;\r\nEND^\r\n"
           "SET TERM ; ^\r\n";
    }
  }
  return t;
}
