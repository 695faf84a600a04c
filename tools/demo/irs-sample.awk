# Writes the demo's sample withholding tables of one year as INSERT statements on V_IRS.
# Usage: awk -v year=2026 [-v mode=seed] -f irs-sample.awk
#   mode=script (default): the year's script file, with its header; every region and table.
#   mode=seed: the statements alone, for an earlier draft of two of the mainland tables.
# The figures follow the shape of the published tables (brackets, marginal rates, an amount
# to deduct that keeps the tax continuous, an amount per dependant) but are made up.
function money(v) { return sprintf("%.2f", v + 0.0000001) }
function rate(v) { return sprintf("%.4f", v + 0.0000001) }
function quote(s) { gsub(/'/, "''", s); return "'" s "'" }

function table(region, rateFactor, nr, name, category, limitFactor, tableRate, perDependant, draft,
               i, limit, t, previousT, previousLimit, parcela, dependant, limitText) {
  previousT = 0
  previousLimit = 0
  parcela = 0
  for (i = 1; i <= brackets; i++) {
    t = baseRate[i] * rateFactor * tableRate
    if (i > 1) parcela += (t - previousT) * previousLimit
    if (i < brackets) {
      limit = int(baseLimit[i] * limitFactor * draft + 0.5)
      limitText = money(limit)
    } else {
      limit = 0
      limitText = "NULL"
    }
    dependant = t > 0 ? perDependant : 0
    printf "INSERT INTO V_IRS (AA_CIVIL_IRS, CD_REGIAO_IRS, NR_TABELA_IRS, DS_TABELA_IRS, CD_CATEGORIA_IRS, " \
           "NR_ESCALAO_IRS, VL_LIMITE_IRS, TX_MARGINAL_IRS, VL_PARCELA_IRS, VL_DEPENDENTE_IRS) " \
           "VALUES (%d, '%s', %d, %s, '%s', %d, %s, %s, %s, %s);\n",
           year, region, nr, quote(name), category, i, limitText, rate(t), money(parcela), money(dependant)
    previousT = t
    previousLimit = limit
  }
}

function tables(region, rateFactor, draft) {
  table(region, rateFactor, 1, "Trabalho dependente - Não casado sem dependentes ou casado dois titulares", "A", 1.00, 1.00, 0.00, draft)
  table(region, rateFactor, 2, "Trabalho dependente - Não casado com um ou mais dependentes", "A", 1.00, 1.00, 34.29, draft)
  if (mode == "seed") return
  table(region, rateFactor, 3, "Trabalho dependente - Casado, único titular", "A", 1.21, 0.90, 42.86, draft)
  table(region, rateFactor, 4, "Trabalho dependente - Não casado sem dependentes ou casado dois titulares, com deficiência", "A", 1.40, 1.00, 0.00, draft)
  table(region, rateFactor, 5, "Trabalho dependente - Não casado com um ou mais dependentes, com deficiência", "A", 1.40, 1.00, 42.86, draft)
  table(region, rateFactor, 6, "Trabalho dependente - Casado dois titulares, com deficiência", "A", 1.40, 1.00, 21.43, draft)
  table(region, rateFactor, 7, "Trabalho dependente - Casado, único titular, com deficiência", "A", 1.55, 0.90, 42.86, draft)
  table(region, rateFactor, 8, "Pensões - Não casado ou casado dois titulares", "H", 1.06, 1.00, 0.00, draft)
  table(region, rateFactor, 9, "Pensões - Casado, único titular", "H", 1.21, 0.90, 0.00, draft)
}

BEGIN {
  if (year !~ /^[0-9][0-9][0-9][0-9]$/) { print "irs-sample.awk: year must have four digits" > "/dev/stderr"; exit 2 }
  if (mode == "") mode = "script"
  brackets = split("820 935 1001 1123 1765 2057 2664 3193 4173 5470 6540 20067 0", baseLimit, " ")
  split("0 0.1325 0.18 0.21 0.26 0.3275 0.37 0.3872 0.4005 0.4148 0.4253 0.4495 0.4717", baseRate, " ")

  if (mode == "seed") {
    tables("C", 1.00, 0.98)
    exit 0
  }
  printf "/*\n"
  printf "  Tabelas de retenção na fonte de IRS - ano %d\n", year
  printf "  DADOS DE EXEMPLO para a demonstração: os valores são fictícios e não são as\n"
  printf "  tabelas oficiais. Não use este ficheiro numa base de dados real.\n"
  printf "\n"
  printf "  Regiões: C Continente, A Região Autónoma dos Açores, M Região Autónoma da Madeira.\n"
  printf "  Categorias: A trabalho dependente, H pensões. Limite: remuneração mensal até\n"
  printf "  (nulo no último escalão). Retenção = remuneração x taxa - parcela a abater -\n"
  printf "  parcela adicional por dependente x número de dependentes.\n"
  printf "*/\n"
  printf "SET SQL DIALECT 3;\n"
  printf "\n"
  printf "/* Continente */\n"
  tables("C", 1.00, 1.00)
  printf "\n/* Região Autónoma dos Açores */\n"
  tables("A", 0.70, 1.00)
  printf "\n/* Região Autónoma da Madeira */\n"
  tables("M", 0.80, 1.00)
}
