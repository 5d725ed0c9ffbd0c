#pragma once

// Answers the application's next message box (a confirmation a page asks before it acts), as the
// installer would, and remembers what it asked.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace tavimor::testing {

enum class Answer { Yes, No, Escape, Close };

// Watches for the application's message box and answers it once; remembers what it asked.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(Answer answer) : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_timer.start(10);
    }

    bool seen = false;
    QString title, text;
    QMessageBox::StandardButtons buttons;

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            m_timer.stop();
            seen = true;
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            switch (m_answer) {
            case Answer::Yes:
                box->button(QMessageBox::Yes)->click();
                break;
            case Answer::No:
                box->button(QMessageBox::No)->click();
                break;
            case Answer::Escape:
                QTest::keyClick(box, Qt::Key_Escape);
                break;
            case Answer::Close:
                box->close();
                break;
            }
            return;
        }
    }

    Answer m_answer;
    QTimer m_timer;
};

} // namespace tavimor::testing
