'use strict';
// A node --test reporter that ends the run with the name of every failing test (file and the
// test's own name, without the stacks the spec reporter already printed), so that a long log
// shows at its very end what failed:
//   node --test --test-reporter=spec --test-reporter-destination=stdout \
//     --test-reporter=./tests/page/harness/failure_summary.js --test-reporter-destination=stdout
const path = require('node:path');

function where(file) {
  return file ? path.relative(process.cwd(), file) : '(unknown file)';
}

module.exports = async function* failureSummary(source) {
  const failures = [];
  let passed = 0;
  for await (const event of source) {
    if (event.type === 'test:pass' && !event.data.skip && !event.data.todo) passed += 1;
    if (event.type !== 'test:fail') continue;
    const { data } = event;
    // A suite or test that failed only because a subtest did is not listed again.
    if (data.details && data.details.error && data.details.error.failureType === 'subtestsFailed') continue;
    // A failure outside every test (a file-level before/after hook, a file that does not load or
    // whose process ends early) comes under the file's own name: say so, with the first line of
    // its error, since no test name tells what broke.
    if (data.file && data.name === data.file) {
      const error = data.details && data.details.error;
      const cause = error && (error.cause || error);
      let first = String((cause && cause.message) || cause || 'failed').split('\n')[0];
      if (error && error.exitCode !== undefined && error.exitCode !== null) first += `, exit code ${error.exitCode}`;
      if (error && error.signal) first += `, signal ${error.signal}`;
      failures.push(`${where(data.file)} › (the file itself, outside its tests: ${first})`);
      continue;
    }
    failures.push(`${where(data.file)} › ${data.name}`);
  }
  if (failures.length === 0) {
    yield `\npage tests: all passed (${passed})\n`;
    return;
  }
  yield `\npage tests: ${failures.length} failed:\n`;
  for (const line of failures) yield `  ✖ ${line}\n`;
};
