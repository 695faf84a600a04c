// The year load's texts and the per-year comparison behind them.
#include "load/LoadText.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// Only exactly 1 takes the singular, so zero reads as a plural: "0 registos", "1 registo", "2
// registos".
std::string Counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A count may belong to rows without a year; an empty optional is that group, and it is named
// rather than dropped so that its changes show up in the texts too.
std::string YearName(const std::optional<int64_t>& year) { return year ? std::to_string(*year) : "sem ano"; }

// A year absent from the counts has zero rows. YearChanges and GrownYears rely on this to treat a
// year that appears or disappears like any other difference.
int64_t CountOf(const TYearCounts& counts, const std::optional<int64_t>& year) {
  const auto found = counts.find(year);
  return found == counts.end() ? 0 : found->second;
}

// A clause without capital or full stop, placed by the callers after a semicolon or inside
// parentheses. It needs a statement that was found, so they test Line for nonzero first. The
// feminine "a primeira" agrees with "instruções", which opens both kind names below.
std::string LastingFirst(const TLastingStatement& statement) {
  return "a primeira é \"" + statement.Text + "\", na linha " + std::to_string(statement.Line);
}

// What a rollback of the load leaves: a file that commits by itself keeps what it committed.
std::string AfterRollback(bool scriptCommits) {
  // A clause too: the callers put it after "; " and add the full stop. It takes the flag, not the
  // file name, so every text that mentions a rollback makes the same promise for the same case.
  return scriptCommits ? "foi desfeito o que o ficheiro não gravou por si" : "nada foi alterado";
}

// Both names are plural noun phrases that follow "contém" in the log lines and in the question; a
// new wording has to fit both sentences and keep the feminine for LastingFirst.
const char* const ControlKind = "instruções de controlo de transacções";
const char* const StructureKind = "instruções que alteram a estrutura da base de dados";

}  // namespace

std::string StepText(TLoadStep step, const std::string& yearText) {
  switch (step) {
    case TLoadStep::lsChecking: return "A verificar o que o ficheiro deixou";
    case TLoadStep::lsCommitting: return "A gravar o ano " + yearText;
    case TLoadStep::lsRecounting: return "A contar os registos do ano " + yearText;
  }
  // Reached only by a value outside the cases above. The switch has no default, which lets a
  // compiler that checks enums point out a step added without a text.
  return std::string();
}

std::string YearFileName(const std::string& yearText) { return "IRS" + yearText + ".sql"; }

std::string RowsText(int64_t rows) { return Counted(rows, "registo", "registos"); }

std::string StatementsText(int64_t statements) { return Counted(statements, "instrução", "instruções"); }

// One decimal with the Portuguese comma: 12.34 is printed as "12.3" and becomes "12,3". If the C
// locale already prints a comma, the replacement finds nothing and the result is the same.
// snprintf cuts a number too long for the buffer instead of writing past it.
std::string DecimalText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string shown = text;
  std::replace(shown.begin(), shown.end(), '.', ',');
  return shown;
}

// Whole seconds are shown without decimals and others with one: 30000 ms gives "30", 1500 ms gives
// "1,5". The unit is left to the sentence around it, which adds " s".
std::string BoundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000);
  return DecimalText(double(bound.count()) / 1000);
}

// Takes the union of the years on both sides, so a year that lost all its rows is reported as well
// as a new one. With 2022: 5 and 2023: 7 before, and 2023: 7 and 2024: 9 after, the result is 2022
// from 5 to 0 and 2024 from 0 to 9. Only counts are compared: a year whose rows changed while
// their number stayed the same gives no entry.
std::vector<TYearChange> YearChanges(const TYearCounts& before, const TYearCounts& after) {
  // The set keeps each year once and in order, the rows without a year first because an empty
  // optional sorts before any value. The result, and whatever is listed from it, keeps this order.
  std::set<std::optional<int64_t>> years;
  for (const auto& [year, n] : before) years.insert(year);
  for (const auto& [year, n] : after) years.insert(year);
  std::vector<TYearChange> changes;
  for (const auto& year : years) {
    const int64_t from = CountOf(before, year);
    const int64_t to = CountOf(after, year);
    if (from != to) changes.push_back({year, from, to});
  }
  return changes;
}

// Walking only the later counts is enough: a year missing there has no rows and cannot have grown.
// A year that is new counts from zero, so one row already makes it grown; a year that shrank or
// stayed equal is left out.
std::vector<std::optional<int64_t>> GrownYears(const TYearCounts& before, const TYearCounts& after) {
  std::vector<std::optional<int64_t>> grown;
  for (const auto& [year, n] : after)
    if (n > CountOf(before, year)) grown.push_back(year);
  return grown;
}

std::string LoadedText(const std::string& yearText) {
  return "A Tabela de IRS do ano " + yearText + " foi inserida com sucesso.";
}

std::string DeletingText(const std::string& yearText) {
  return "A eliminar registos da Tabela de IRS referentes a " + yearText;
}

std::string DeletedText() { return "Registos eliminados com sucesso."; }

std::string LoadingText(const std::string& fileName) { return "A carregar ficheiro " + fileName; }

std::string EmptyScriptText(const std::string& fileName) {
  return "O ficheiro " + fileName +
         " não tem nenhuma instrução para executar (está vazio ou só tem comentários); nada foi alterado.";
}

std::string HeldCommitsText(const std::string& fileName, int64_t commitLine) {
  return "O ficheiro " + fileName + " tem COMMIT na linha " + std::to_string(commitLine) +
         "; o carregamento grava tudo de uma vez, no fim.";
}

std::string NotReplacedText(const std::string& yearText) {
  return "Os registos do ano " + yearText + " não foram substituídos; nada foi alterado na Tabela de IRS.";
}

std::string NotLoadedText(const std::string& fileName) {
  return "O ficheiro " + fileName + " não foi carregado; nada foi alterado na Tabela de IRS.";
}

// A Line of 0 means the file has no statement of that kind. The result has no line, one or two,
// with transaction control before structure, the order LastingQuestion uses as well.
std::vector<std::string> LastingLogLines(const std::string& fileName, const TLastingStatement& control,
                                         const TLastingStatement& structure) {
  std::vector<std::string> lines;
  if (control.Line != 0) lines.push_back("O ficheiro " + fileName + " contém " + ControlKind + "; " + LastingFirst(control) + ".");
  if (structure.Line != 0)
    lines.push_back("O ficheiro " + fileName + " contém " + StructureKind + "; " + LastingFirst(structure) + ".");
  return lines;
}

// Builds one question for both kinds, so the operator answers once. Each kind found adds its name
// and first line to the opening sentence and then its own warning, because the consequences
// differ: control statements limit what can be undone, structure changes are saved with the table.
std::string LastingQuestion(const std::string& fileName, const TLastingStatement& control,
                            const TLastingStatement& structure) {
  std::vector<std::string> kinds;
  if (control.Line != 0) kinds.push_back(std::string(ControlKind) + " (" + LastingFirst(control) + ")");
  if (structure.Line != 0) kinds.push_back(std::string(StructureKind) + " (" + LastingFirst(structure) + ")");
  // An empty text means there is nothing to ask about. Leaving here also keeps front() and back()
  // below away from an empty vector.
  if (kinds.empty()) return std::string();
  // With a single kind, front and back are the same element, so the second one is joined with " e
  // " only when there are two.
  std::string question = "O ficheiro " + fileName + " contém " + kinds.front() +
                         (kinds.size() > 1 ? " e " + kinds.back() : std::string()) + ".\n";
  if (control.Line != 0)
    question += "Se ocorrer um erro depois da linha " + std::to_string(control.Line) +
                ", o que o ficheiro já tiver gravado não pode ser desfeito.\n";
  if (structure.Line != 0)
    question += "As alterações da estrutura ficam gravadas com a Tabela de IRS e podem afectar a aplicação que usa "
                "esta base de dados.\n";
  return question + "Deseja continuar?";
}

// The years in grown tell the operator where the rows went instead, which usually explains a file
// chosen for the wrong year. With 2022 and 2023 grown the text adds "(os seus registos eram de
// 2022, 2023)"; with none grown the parenthesis is left out.
std::string NoRowsText(const std::string& fileName, const std::string& yearText,
                       const std::vector<std::optional<int64_t>>& grown, bool scriptCommits) {
  std::string years;
  for (const auto& year : grown) years += (years.empty() ? "" : ", ") + YearName(year);
  return "O ficheiro " + fileName + " não deixou nenhum registo do ano " + yearText + " na Tabela de IRS" +
         (years.empty() ? std::string() : " (os seus registos eram de " + years + ")") + "; " +
         AfterRollback(scriptCommits) + ".";
}

std::string OtherYearsHeading(const std::string& fileName) {
  return "O ficheiro " + fileName + " alterou os registos de outros anos na Tabela de IRS (registos antes → depois):";
}

std::string YearChangeText(const TYearChange& change) {
  return YearName(change.Year) + ": " + std::to_string(change.Before) + " → " + std::to_string(change.After);
}

// Lists the changes in the order given and stops after ten, so that a file touching many years
// still gives a question of readable length. With 12 changes, ten lines are followed by "(e mais 2
// anos)".
std::string OtherYearsQuestion(const std::string& fileName, const std::string& yearText,
                               const std::vector<TYearChange>& changes) {
  constexpr size_t Shown = 10;
  std::string list;
  for (size_t i = 0; i < changes.size() && i < Shown; ++i) list += YearChangeText(changes[i]) + "\n";
  if (changes.size() > Shown) list += "(e mais " + std::to_string(changes.size() - Shown) + " anos)\n";
  return OtherYearsHeading(fileName) + "\n" + list + "Se continuar, estas alterações ficam gravadas com o ano " +
         yearText + ".\nDeseja continuar?";
}

std::string NotSavedText(const std::string& fileName, bool scriptCommits) {
  return "A carga do ficheiro " + fileName + " não foi gravada; " + AfterRollback(scriptCommits) + ".";
}

// For 120 statements, 118 rows and 3.4 seconds in 2024: "Carregadas 120 instruções; o ano 2024 tem
// agora 118 registos (3,4 s)."
std::string CommittedLogText(const std::string& yearText, int64_t statements, int64_t rows, double seconds) {
  return "Carregadas " + StatementsText(statements) + "; o ano " + yearText + " tem agora " + RowsText(rows) + " (" +
         DecimalText(seconds) + " s).";
}

// Worded in the conditional because a check is undone afterwards: the counts describe what the
// year would have had. otherRows is used only when no other year changed, as the total that would
// stay; otherwise the number of changed years takes its place.
std::string CheckedLogText(const std::string& yearText, int64_t statements, int64_t rowsBefore, int64_t rowsAfter,
                           size_t otherYearsChanged, int64_t otherRows) {
  return "Executadas " + StatementsText(statements) + "; o ano " + yearText + " tinha " + RowsText(rowsBefore) +
         " e ficaria com " + RowsText(rowsAfter) + "; " +
         (otherYearsChanged == 0
              ? "os outros anos ficariam como estão (" + RowsText(otherRows) + ")."
              : "o ficheiro alteraria " + Counted(int64_t(otherYearsChanged), "outro ano", "outros anos") + ".");
}

std::string CheckedText(const std::string& fileName, const std::string& yearText) {
  return "O ficheiro " + fileName + " pode ser carregado no ano " + yearText + ": a carga foi verificada e desfeita.";
}

namespace {
// Shared by the log line and the message, so both give the same figures in the same words. It
// starts in lower case after their ";" or ":" and brings its own full stop.
std::string RecountedCounts(int64_t rowsChecked, int64_t rowsNow) {
  return "antes de gravar o ano tinha " + RowsText(rowsChecked) + " e contado de novo tem " + RowsText(rowsNow) + ".";
}
}  // namespace

std::string UnconfirmedLogText(const std::string& yearText, int64_t rowsChecked, int64_t rowsNow) {
  return "A Tabela de IRS do ano " + yearText + " foi gravada; " + RecountedCounts(rowsChecked, rowsNow);
}

// The table is saved in both cases; only the confirmation failed. With rowsNow the two counts are
// shown and recountError is ignored; without it the recount itself failed, and its error goes on a
// line of its own.
std::string UnconfirmedText(const std::string& yearText, int64_t rowsChecked, std::optional<int64_t> rowsNow,
                            const std::string& recountError) {
  return "A Tabela de IRS do ano " + yearText + " foi gravada, mas não foi possível confirmá-la: " +
         (rowsNow ? RecountedCounts(rowsChecked, *rowsNow)
                  : "os registos do ano não puderam ser contados de novo.\n" + recountError);
}

std::string FailedStatementText(int64_t line, const std::string& fileName, const std::string& shownLine) {
  return "A instrução que falhou começa na linha " + std::to_string(line) + " do ficheiro " + fileName + ": " +
         shownLine;
}

std::string NotCheckedText(const std::string& fileName, bool scriptCommits) {
  return "Não foi possível verificar o que o ficheiro " + fileName + " deixou na Tabela de IRS; " +
         AfterRollback(scriptCommits) + ".";
}

std::string RowsNowText(const std::string& yearText, int64_t rows) {
  return "O ano " + yearText + " tem agora " + RowsText(rows) + " na Tabela de IRS.";
}

std::string NoRecountText(const std::string& yearText) {
  return "Não foi possível contar de novo os registos do ano " + yearText + ":";
}

// The bound is mentioned only when the program did not ask for the closing. The ending depends on
// the moment: before the commit the server rolls back what was not saved, but during it the
// outcome is unknown and the text must not promise a rollback. Not asked, 30000 ms, before the
// commit: "O servidor não respondeu em 30 s e a ligação à Base de Dados foi fechada; o servidor
// desfaz o que a carga não gravou."
std::string AbandonedText(bool asked, std::chrono::milliseconds bound, bool duringCommit) {
  std::string text = asked ? "A ligação à Base de Dados foi fechada a pedido do programa"
                           : "O servidor não respondeu em " + BoundText(bound) +
                                 " s e a ligação à Base de Dados foi fechada";
  return text + (duringCommit ? " durante a gravação: não se sabe se a gravação chegou a ser feita."
                              : "; o servidor desfaz o que a carga não gravou.");
}

std::string LostCommitText() {
  return "A ligação à Base de Dados foi interrompida durante a gravação: não se sabe se a gravação chegou a ser feita.";
}

std::string CheckingCommitText(const std::string& yearText) {
  return "A verificar numa nova ligação à Base de Dados se o ano " + yearText + " foi gravado.";
}

// Opens with the ordinary success sentence, since the load did succeed, and then explains why the
// answer came late and how it was established.
std::string LoadedAfterLostAnswerText(const std::string& yearText, int64_t rows) {
  return LoadedText(yearText) + "\nA resposta do servidor à gravação perdeu-se; o ano " + yearText +
         " foi verificado depois, numa nova ligação, e tem o que a carga gravou (" + RowsText(rows) + ").";
}

// States as a fact that nothing was saved, so it fits only after the year was compared on a new
// connection and found as it was before the load. Any weaker finding belongs to UnknownCommitText.
std::string NotCommittedText(const std::string& yearText, int64_t rows) {
  return "Erro ao actualizar a Tabela de IRS.\nA resposta do servidor à gravação perdeu-se; verificado depois, numa "
         "nova ligação, o ano " + yearText + " tem o que tinha antes da carga (" + RowsText(rows) +
         "): a gravação não foi feita e nada foi alterado.";
}

// Puts the text together from the reason, the counts known and the advice. Each reason is a clause
// without full stop, since it follows "perdeu-se e " in the middle of a sentence. Bound matters
// only for ucStillOpen, and FileName only for the advice.
std::string UnknownCommitText(const TUnknownCommitFacts& facts) {
  std::string why;
  switch (facts.Why) {
    case TUnknownCommit::ucNoConnection: why = "não foi possível ligar de novo à Base de Dados para o verificar"; break;
    case TUnknownCommit::ucStillOpen:
      why = "a transacção da carga continuava aberta no servidor ao fim de " + BoundText(facts.Bound) +
            " s, pelo que a gravação ainda pode estar a decorrer";
      break;
    // Here the comparison cannot decide: the year looks the same whether the commit happened or
    // not. This reason therefore gets different advice at the end.
    case TUnknownCommit::ucSameEitherWay:
      why = "o ficheiro deixa o ano com os mesmos registos que já tinha, pelo que o ano fica igual quer a gravação "
            "tenha sido feita quer não";
      break;
    case TUnknownCommit::ucChangedMeanwhile:
      why = "o ano não tem agora nem os registos de antes da carga nem os que a carga deixava: outra ligação pode "
            "tê-lo alterado entretanto";
      break;
    case TUnknownCommit::ucScriptCommits:
      why = "o ficheiro gravou ou alterou a estrutura por si, pelo que não se sabe o que ficaria sem a gravação";
      break;
    case TUnknownCommit::ucNotCompared:
      why = "não foi possível comparar os registos do ano com os de antes e de depois da carga";
      break;
  }
  std::string text = "Não se sabe se a Tabela de IRS do ano " + facts.YearText +
                     " foi gravada: a resposta do servidor à gravação perdeu-se e " + why + ".\n";
  // The counts before and after the load are given whatever the reason, so the operator can
  // compare them with what the application shows. The present count is added only when a new
  // connection could obtain it.
  text += "Antes da carga o ano tinha " + RowsText(facts.RowsBefore) + " e a carga deixava-o com " +
          RowsText(facts.RowsLoaded) +
          (facts.RowsNow ? "; numa nova ligação tem agora " + RowsText(*facts.RowsNow) + "." : ".");
  // Checking this year would tell the operator nothing, as it is equal in both outcomes; only
  // other years that the file changed could show whether the commit happened.
  if (facts.Why == TUnknownCommit::ucSameEitherWay)
    return text + "\nSe o ficheiro " + facts.FileName + " alterou outros anos, verifique-os na aplicação.";
  return text + "\nVerifique na aplicação os registos do ano " + facts.YearText + "; se não forem os do ficheiro " +
         facts.FileName + ", carregue-o de novo.";
}

// cause is a fragment that must read well between "interrompida" and "antes de ser gravada". When
// the script commits by itself, the text cannot say that nothing changed, so it takes the limited
// promise of AfterRollback.
std::string StoppedText(const std::string& cause, bool scriptCommits) {
  return "A carga foi interrompida " + cause + " antes de ser gravada; " +
         (scriptCommits ? AfterRollback(true) : "nada foi alterado na Tabela de IRS") + ".";
}

// The stop came too late to prevent the commit, so every ending says that the saving was
// completed. What varies is the recount: missing, equal to the count checked before the commit, or
// different from it, in which case both numbers are shown.
std::string StoppedAfterCommitText(const std::string& cause, const std::string& yearText, int64_t rowsChecked,
                                   std::optional<int64_t> rowsNow,
                                   std::optional<std::chrono::milliseconds> recountStoppedAfter) {
  const std::string text = "A carga já estava a ser gravada quando foi interrompida " + cause +
                           ": a gravação foi concluída";
  // Without a recount the checked count stands in for the present one. recountStoppedAfter
  // separates a recount given up after a wait from one that gave no count for another reason. The
  // wait goes through DecimalText and so keeps its decimal: 5000 ms reads "5,0 s".
  if (!rowsNow)
    return text + ", e o ano " + yearText + " ficou com o que a carga deixou (" + RowsText(rowsChecked) + "), mas " +
           (recountStoppedAfter ? "a contagem de novo foi abandonada ao fim de " +
                                      DecimalText(double(recountStoppedAfter->count()) / 1000) + " s de espera."
                                : std::string("não foi contado de novo."));
  if (*rowsNow == rowsChecked)
    return text + ", e o ano " + yearText + " tem agora " + RowsText(*rowsNow) + " na Tabela de IRS.";
  return text + "; antes de gravar o ano " + yearText + " tinha " + RowsText(rowsChecked) + " e contado de novo tem " +
         RowsText(*rowsNow) + ".";
}

std::string TableHeldWaitText(int seconds) {
  return "A Tabela de IRS está reservada noutra ligação à Base de Dados; a aguardar até " + std::to_string(seconds) +
         " s que fique livre.";
}

std::string TableHeldText() {
  return "A Tabela de IRS continua reservada noutra ligação a esta base de dados: outra carga (noutra janela, noutro "
         "posto ou um irs-load), talvez à espera da resposta do seu operador, ou a aplicação principal com alterações "
         "por gravar nestas tabelas. Tente de novo quando essa carga terminar, ou depois de gravar ou fechar o que "
         "estiver aberto na aplicação principal; nada foi alterado.";
}

// Firebird writes a port after the host with a slash, so the name is split at the first one:
// "pc1/3051" gives 'O servidor "pc1", na porta 3051,'. The closing comma ends the inserted phrase
// before "não respondeu". Without a slash the default port 3050 is named, so the operator knows
// which one to check.
std::string ServerUnreachableText(const std::string& server) {
  const size_t slash = server.find('/');
  const std::string named =
      slash == std::string::npos
          ? "O servidor \"" + server + "\" (na porta predefinida, 3050)"
          : "O servidor \"" + server.substr(0, slash) + "\", na porta " + server.substr(slash + 1) + ",";
  return named +
         " não respondeu ou recusou a ligação. Verifique que o servidor Firebird está a funcionar nesse computador, que "
         "o nome e a porta do servidor estão certos e que a rede (ou a VPN) chega até ele.";
}

namespace {

// For a COMMIT inside the file whose answer was lost. What came before it may or may not be saved
// and nothing after it ran, so the text claims neither a rollback nor a partial load.
std::string LostCommitFailureText(const TFailureFacts& facts) {
  std::string how;
  switch (facts.LostHow) {
    case TLostAnswer::laConnection: how = "a ligação à Base de Dados foi interrompida"; break;
    case TLostAnswer::laBound: how = "o servidor não respondeu em " + BoundText(facts.Bound) + " s"; break;
    case TLostAnswer::laAsked: how = "a ligação à Base de Dados foi fechada a pedido do programa"; break;
  }
  const std::string line = std::to_string(facts.LostCommitLine);
  std::string text = "Não se sabe o que ficou gravado na Tabela de IRS do ano " + facts.YearText +
                     ": a resposta do servidor ao COMMIT da linha " + line + " do ficheiro " + facts.FileName +
                     " perdeu-se (" + how + "), pelo que o que veio antes dele pode ter sido gravado ou não; nada "
                     "depois dele foi executado.";
  if (facts.CommittedLine > 0)
    text += "\nSabe-se que o ficheiro gravou por si até à linha " + std::to_string(facts.CommittedLine) + ".";
  return text + "\nVerifique na aplicação os registos do ano " + facts.YearText + "; se não forem os do ficheiro " +
         facts.FileName + ", carregue-o de novo.";
}

}  // namespace

std::string FailureText(const TFailureFacts& facts) {
  // Has to come before the other cases: they describe a known outcome, and after a lost answer to
  // a COMMIT there is none.
  if (facts.LostCommitLine > 0) return LostCommitFailureText(facts);
  const std::string failed = "Erro ao actualizar a Tabela de IRS.";
  // The most specific text wins: what was already told to the operator, then the error of a
  // refusal as it stands, then the general failure. The reason for an abandoned connection is
  // added only to the general failure, on a second line.
  std::string text = !facts.Told.empty()     ? facts.Told
                     : facts.Refused         ? facts.Error
                     : facts.Abandoned.empty() ? failed
                                               : failed + "\n" + facts.Abandoned;
  // A half-loaded year is never told as a plain failure.
  if (facts.CommittedLine > 0)
    text += "\nParte do carregamento ficou gravada: o ficheiro " + facts.FileName + " gravou por si até à linha " +
            std::to_string(facts.CommittedLine) + ", e o ano " + facts.YearText +
            (facts.RowsNow ? " tem agora " + RowsText(*facts.RowsNow) + " na Tabela de IRS."
                           : " não pôde ser contado de novo.");
  // With CommittedLine 0 this is just the text chosen above; otherwise the saved part follows it,
  // even when the text came from Told or Error.
  return text;
}
