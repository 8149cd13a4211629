#pragma once
// Scripts that reach code that never ends wherever a script's code can run: a getter or toJSON
// of its value, an Error's toString or lineNumber, and a callback of an asynchronous job run. Each
// prints "looping" once it has got there, so a test can stop it knowing it loops. The rows of a
// _data() function, with the columns code and callback (the script itself ends; its callback
// loops afterwards, once the job E J has run).

#include <QtTest>

namespace loopingscripts {

inline void addRows()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("callback");

    QTest::newRow("getter of the value")
        << "({get x() { console.log('looping'); while (true) {} }})" << false;
    QTest::newRow("toJSON of the value")
        << "({toJSON: function() { console.log('looping'); while (true) {} }})" << false;
    QTest::newRow("Error toString") << "var e = new Error('x'); e.toString = function() { "
                                       "console.log('looping'); while (true) {} }; throw e;"
                                    << false;
    QTest::newRow("Error lineNumber getter")
        << "var e = new Error('x');"
           "Object.defineProperty(e, 'lineNumber', {get: function() { console.log('looping'); "
           "while (true) {} }});"
           "throw e;"
        << false;
    QTest::newRow("callback") << "jobRunner.runJobAsync('E', 'J', 0, {}, function() { "
                                 "console.log('looping'); while (true) {} }); 'queued'"
                              << true;
}

} // namespace loopingscripts
