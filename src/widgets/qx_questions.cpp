/*
 * Holds one process-wide table of question procedures, replaced whole and read by pointer.
 */
#include "qx_questions.h"

namespace {
QX_QUESTION_PROCS gQuestions{};
}  // namespace

void QX_QUESTIONS_SET(const QX_QUESTION_PROCS *procs) { gQuestions = procs ? *procs : QX_QUESTION_PROCS{}; }
const QX_QUESTION_PROCS *QX_QUESTIONS() { return &gQuestions; }
