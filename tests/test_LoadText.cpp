// Tests of the load's texts without a server: what changed between two counts per year, and
// what a failure, a refusal and a commit tell from the facts known at that point.
#include "load/LoadText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::nullopt;

struct ChangeCase {
  const char* name;
  TYearCounts before;
  TYearCounts after;
  std::vector<TYearChange> changes;
  std::vector<std::optional<int64_t>> grown;
};

// Years gone, years new, rows without a year and unchanged years left out, in year order.
TEST(LoadText, YearChangesAndGrownYears) {
  const ChangeCase cases[] = {
      {"nothing changed", {{2023, 5}, {nullopt, 1}}, {{2023, 5}, {nullopt, 1}}, {}, {}},
      {"a year emptied", {{2022, 3}, {2023, 5}}, {{2023, 5}}, {{2022, 3, 0}}, {}},
      {"a new year and rows without a year",
       {{2023, 5}},
       {{nullopt, 2}, {2023, 5}, {2025, 7}},
       {{nullopt, 0, 2}, {2025, 0, 7}},
       {nullopt, 2025}},
      {"one year less, one more", {{2022, 4}, {2023, 5}}, {{2022, 6}, {2023, 1}}, {{2022, 4, 6}, {2023, 5, 1}}, {2022}},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(YearChanges(c.before, c.after), c.changes) << c.name;
    EXPECT_EQ(GrownYears(c.before, c.after), c.grown) << c.name;
  }
}

TEST(LoadText, FiguresAndCounts) {
  EXPECT_EQ(DecimalText(1.26), "1,3");
  EXPECT_EQ(DecimalText(12.04), "12,0");
  EXPECT_EQ(BoundText(std::chrono::milliseconds(60000)), "60");
  EXPECT_EQ(BoundText(std::chrono::milliseconds(1500)), "1,5");
  EXPECT_EQ(RowsText(1), "1 registo");
  EXPECT_EQ(RowsText(0), "0 registos");
  EXPECT_EQ(StatementsText(2), "2 instruções");
  EXPECT_EQ(YearFileName("2024"), "IRS2024.sql");
}

// The refusal names the years the rows went to; the question shows ten changes and counts the rest.
TEST(LoadText, CheckAfterTheRun) {
  EXPECT_EQ(NoRowsText("IRS2024.sql", "2024", {2023, nullopt}, false),
            "O ficheiro IRS2024.sql não deixou nenhum registo do ano 2024 na Tabela de IRS (os seus registos eram "
            "de 2023, sem ano); nada foi alterado.");
  EXPECT_EQ(NoRowsText("IRS2024.sql", "2024", {}, true),
            "O ficheiro IRS2024.sql não deixou nenhum registo do ano 2024 na Tabela de IRS; foi desfeito o que o "
            "ficheiro não gravou por si.");
  std::vector<TYearChange> changes;
  for (int64_t year = 2001; year <= 2012; ++year) changes.push_back({year, 1, 2});
  const std::string question = OtherYearsQuestion("IRS2024.sql", "2024", changes);
  EXPECT_EQ(question.substr(0, question.find('\n')), OtherYearsHeading("IRS2024.sql"));
  EXPECT_NE(question.find("\n2010: 1 → 2\n(e mais 2 anos)\nSe continuar, estas alterações ficam gravadas com o ano "
                          "2024.\nDeseja continuar?"),
            std::string::npos)
      << question;
  EXPECT_EQ(question.find("2011:"), std::string::npos) << question;
  EXPECT_EQ(YearChangeText({nullopt, 0, 3}), "sem ano: 0 → 3");
}

TEST(LoadText, LastingQuestion) {
  const TLastingStatement commit{"COMMIT", 12}, create{"CREATE TABLE T (A INTEGER)", 3}, none{};
  EXPECT_EQ(LastingQuestion("IRS2024.sql", commit, create),
            "O ficheiro IRS2024.sql contém instruções de controlo de transacções (a primeira é \"COMMIT\", na linha "
            "12) e instruções que alteram a estrutura da base de dados (a primeira é \"CREATE TABLE T (A "
            "INTEGER)\", na linha 3).\nSe ocorrer um erro depois da linha 12, o que o ficheiro já tiver gravado não "
            "pode ser desfeito.\nAs alterações da estrutura ficam gravadas com a Tabela de IRS e podem afectar a "
            "aplicação que usa esta base de dados.\nDeseja continuar?");
  EXPECT_EQ(LastingLogLines("IRS2024.sql", none, create),
            std::vector<std::string>{"O ficheiro IRS2024.sql contém instruções que alteram a estrutura da base de "
                                     "dados; a primeira é \"CREATE TABLE T (A INTEGER)\", na linha 3."});
}

TEST(LoadText, AfterTheCommit) {
  EXPECT_EQ(CommittedLogText("2024", 1, 2, 3.04), "Carregadas 1 instrução; o ano 2024 tem agora 2 registos (3,0 s).");
  EXPECT_EQ(UnconfirmedText("2024", 5, 4, ""),
            "A Tabela de IRS do ano 2024 foi gravada, mas não foi possível confirmá-la: antes de gravar o ano tinha 5 "
            "registos e contado de novo tem 4 registos.");
  EXPECT_EQ(UnconfirmedText("2024", 5, nullopt, "lost"),
            "A Tabela de IRS do ano 2024 foi gravada, mas não foi possível confirmá-la: os registos do ano não puderam "
            "ser contados de novo.\nlost");
}

struct FailureCase {
  const char* name;
  TFailureFacts facts;
  const char* text;
};

TFailureFacts Facts(auto&& change) {
  TFailureFacts facts;
  facts.YearText = "2024";
  facts.FileName = "IRS2024.sql";
  facts.Error = "the error";
  change(facts);
  return facts;
}

// Which text wins (given, refused, abandoned, plain), and what is added when the file committed
// part of itself.
TEST(LoadText, FailureText) {
  const FailureCase cases[] = {
      {"plain", Facts([](TFailureFacts&) {}), "Erro ao actualizar a Tabela de IRS."},
      {"given", Facts([](TFailureFacts& f) { f.Told = "told"; f.Refused = true; }), "told"},
      {"refused", Facts([](TFailureFacts& f) { f.Refused = true; }), "the error"},
      {"abandoned", Facts([](TFailureFacts& f) { f.Abandoned = "gone"; }), "Erro ao actualizar a Tabela de IRS.\ngone"},
      {"the file committed part, counted",
       Facts([](TFailureFacts& f) {
         f.CommittedLine = 40;
         f.RowsNow = 1;
       }),
       "Erro ao actualizar a Tabela de IRS.\nParte do carregamento ficou gravada: o ficheiro IRS2024.sql gravou por "
       "si até à linha 40, e o ano 2024 tem agora 1 registo na Tabela de IRS."},
      {"the file committed part, not counted", Facts([](TFailureFacts& f) { f.CommittedLine = 40; }),
       "Erro ao actualizar a Tabela de IRS.\nParte do carregamento ficou gravada: o ficheiro IRS2024.sql gravou por "
       "si até à linha 40, e o ano 2024 não pôde ser contado de novo."},
      // The answer to one of the file's own COMMITs lost: what is known in place of the failure.
      {"a COMMIT's answer lost at the bound, one before it answered",
       Facts([](TFailureFacts& f) {
         f.Abandoned = "gone";
         f.CommittedLine = 40;
         f.LostCommitLine = 80;
         f.LostHow = TLostAnswer::laBound;
         f.Bound = std::chrono::milliseconds(1500);
       }),
       "Não se sabe o que ficou gravado na Tabela de IRS do ano 2024: a resposta do servidor ao COMMIT da linha 80 "
       "do ficheiro IRS2024.sql perdeu-se (o servidor não respondeu em 1,5 s), pelo que o que veio antes dele pode "
       "ter sido gravado ou não; nada depois dele foi executado.\nSabe-se que o ficheiro gravou por si até à linha "
       "40.\nVerifique na aplicação os registos do ano 2024; se não forem os do ficheiro IRS2024.sql, carregue-o de "
       "novo."},
      {"a COMMIT's answer lost, abandoned by the program",
       Facts([](TFailureFacts& f) {
         f.LostCommitLine = 3;
         f.LostHow = TLostAnswer::laAsked;
       }),
       "Não se sabe o que ficou gravado na Tabela de IRS do ano 2024: a resposta do servidor ao COMMIT da linha 3 do "
       "ficheiro IRS2024.sql perdeu-se (a ligação à Base de Dados foi fechada a pedido do programa), pelo que o que "
       "veio antes dele pode ter sido gravado ou não; nada depois dele foi executado.\nVerifique na aplicação os "
       "registos do ano 2024; se não forem os do ficheiro IRS2024.sql, carregue-o de novo."},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(FailureText(c.facts), c.text) << c.name;
}

// A stop from the commit on: what the year holds, as counted again or as the load left it.
TEST(LoadText, StoppedAfterTheCommit) {
  const std::string cause = "pelo sinal 2 (SIGINT, Ctrl+C)";
  const std::string head = "A carga já estava a ser gravada quando foi interrompida " + cause + ": a gravação foi concluída";
  EXPECT_EQ(StoppedAfterCommitText(cause, "2024", 3, 3, nullopt), head + ", e o ano 2024 tem agora 3 registos na Tabela de IRS.");
  EXPECT_EQ(StoppedAfterCommitText(cause, "2024", 3, 2, nullopt),
            head + "; antes de gravar o ano 2024 tinha 3 registos e contado de novo tem 2 registos.");
  EXPECT_EQ(StoppedAfterCommitText(cause, "2024", 1, nullopt, nullopt),
            head + ", e o ano 2024 ficou com o que a carga deixou (1 registo), mas não foi contado de novo.");
  EXPECT_EQ(StoppedAfterCommitText(cause, "2024", 3, nullopt, std::chrono::milliseconds(120)),
            head + ", e o ano 2024 ficou com o que a carga deixou (3 registos), mas a contagem de novo foi abandonada "
                   "ao fim de 0,1 s de espera.");
  EXPECT_EQ(StoppedText(cause, true),
            "A carga foi interrompida " + cause + " antes de ser gravada; foi desfeito o que o ficheiro não gravou por si.");
}

TEST(LoadText, AbandonedCall) {
  EXPECT_EQ(AbandonedText(false, std::chrono::milliseconds(1500), false),
            "O servidor não respondeu em 1,5 s e a ligação à Base de Dados foi fechada; o servidor desfaz o que a "
            "carga não gravou.");
  EXPECT_EQ(AbandonedText(true, std::chrono::milliseconds(60000), true),
            "A ligação à Base de Dados foi fechada a pedido do programa durante a gravação: não se sabe se a gravação "
            "chegou a ser feita.");
}

// The server as the settings name it: with its port, or on the default one.
TEST(LoadText, ServerUnreachable) {
  const std::string check = " não respondeu ou recusou a ligação. Verifique que o servidor Firebird está a funcionar "
                            "nesse computador, que o nome e a porta do servidor estão certos e que a rede (ou a VPN) "
                            "chega até ele.";
  EXPECT_EQ(ServerUnreachableText("contabilidade"), "O servidor \"contabilidade\" (na porta predefinida, 3050)" + check);
  EXPECT_EQ(ServerUnreachableText("10.0.0.5/3051"), "O servidor \"10.0.0.5\", na porta 3051," + check);
}

}  // namespace
