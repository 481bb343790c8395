// The Databases page against a throw-away scratch server with MariaDB and PostgreSQL (never this machine).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { pageFinders, waitFor } from './harness.js'
import { openModule } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

const ctx = scratchApp('db-e2e', {
  prepare: (server) => {
    const r = server.ssh('DEBIAN_FRONTEND=noninteractive apt-get install -y mariadb-server postgresql >/dev/null 2>&1 && systemctl is-active mariadb postgresql')
    assert.equal(r.stdout.trim(), 'active\nactive', r.stderr)
  },
})

test('databases: MariaDB quick setup, privileges and backup; a PostgreSQL database and a grant', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const ssh = (cmd) => server.ssh(cmd)
  const d = app.driver
  const { find, findX, button, type } = pageFinders(d)
  const text = (el) => el.getAttribute('textContent')
  const header = () => d.executeScript("const h = document.querySelector('.engine-card .card-header'); return h ? h.textContent.trim() : ''")
  const dialogInputs = () => d.findElements(By.css('.modal .dialog-form input, .modal .dialog-form select'))
  const confirm = async () => (await find('.modal-footer button.btn-primary')).click()
  const toast = (t) => findX(`//*[contains(text(),${JSON.stringify(t)})]`, 30000)
  const select = (el, value) =>
    d.executeScript('arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event("change"))', el, value)

  await connectScratch(app, server, 'db')
  await openModule(app, 'Databases')
  await waitFor(async () => (await header()).startsWith('MariaDB'), 'the MariaDB card', 30000).catch(async (err) => {
    await app.screenshot('database-failed')
    throw err
  })
  assert.match(await header(), /^MariaDB\s*v10\.11\.\d+\s*active\s*boot: enabled$/)
  await app.screenshot('database-mariadb')

  // quick setup: the generated password stays in the form
  await (await button('Database + user')).click()
  await find('.modal .dialog-form')
  const [dbField, userField, pwField] = await dialogInputs()
  await type(dbField, 'shop')
  await type(userField, 'app')
  const password = await pwField.getAttribute('value')
  assert.match(password, /^[A-Za-z2-9]{24}$/)
  await confirm()
  const summary = await findX("//div[contains(@class,'modal')][.//*[normalize-space()='Database created']]//pre", 30000)
  await waitFor(async () => (await text(summary)).includes('Connection URL:'), 'the summary')
  assert.equal(await text(summary),
    `Database:  shop\nUser:      app@localhost\nPassword:  ${password}\n\nConnection URL:\nmysql://app:${password}@localhost:3306/shop\n\nSave the password now. It is not stored anywhere.`)
  await app.screenshot('database-quick-setup')
  await (await find('.modal .modal-close')).click()
  assert.match(ssh('mariadb -N -B -e "SHOW GRANTS FOR app@localhost"').stdout, /GRANT ALL PRIVILEGES ON `shop`\.\* TO `app`@`localhost`/)

  // privileges without the hash
  await (await find('.user-list tr[data-user="app@localhost"] button[title="Show privileges"]')).click()
  const grants = await findX("//div[contains(@class,'modal')][.//*[normalize-space()='Privileges for app@localhost']]//pre", 20000)
  await waitFor(async () => (await text(grants)).includes('shop'), 'the grants')
  assert.equal(await text(grants), 'GRANT USAGE ON *.* TO `app`@`localhost`;\nGRANT ALL PRIVILEGES ON `shop`.* TO `app`@`localhost`;')
  await app.screenshot('database-privileges')
  await (await find('.modal .modal-close')).click()

  // backup into ~/backups
  ssh("mariadb -e 'CREATE TABLE shop.items (name TEXT); INSERT INTO shop.items VALUES (\"apple\")'")
  await (await find('.db-list tr[data-db="shop"] button[title="Backup (gzip dump)"]')).click()
  const done = await findX("//div[contains(@class,'modal')][.//*[normalize-space()='Backup complete']]//div[contains(@class,'dialog-message')]", 60000)
  const saved = /^Saved to (\/root\/backups\/shop-\d{8}-\d{6}\.sql\.gz)$/.exec((await text(done)).trim())
  assert.ok(saved, await text(done))
  // the dialog fades in over the job's log window
  await d.sleep(600)
  await app.screenshot('database-backup')
  await (await button('Cancel', "//footer[contains(@class,'modal-footer')]")).click()
  await (await button('Close', "//footer[contains(@class,'modal-footer')]")).click()
  assert.match(ssh(`gunzip -c ${saved[1]}`).stdout, /INSERT INTO `items` VALUES\s*\('apple'\)/)
  assert.equal(ssh(`stat -c %a ${saved[1]} /root/backups`).stdout, '600\n700\n')

  // PostgreSQL: a database, a user and a read grant
  await (await find('.engine-tabs button[data-engine="postgres"]')).click()
  await waitFor(async () => (await header()).startsWith('PostgreSQL'), 'the PostgreSQL card', 30000)
  await (await button('Create', "//div[contains(@class,'db-list')]")).click()
  await type((await dialogInputs())[0], 'inventory')
  await confirm()
  await find('.db-list tr[data-db="inventory"]', 30000)
  await (await button('Create', "//div[contains(@class,'user-list')]")).click()
  const [roleName, rolePw] = await dialogInputs()
  await type(roleName, 'reader')
  await type(rolePw, "it's a $ecret")
  await confirm()
  await find('.user-list tr[data-user="reader"]', 30000)
  await (await find('.user-list tr[data-user="reader"] button[title="Grant access to a database"]')).click()
  const [dbSelect, levelSelect] = await dialogInputs()
  assert.equal(await dbSelect.getAttribute('value'), 'inventory')
  await select(levelSelect, 'read')
  await confirm()
  await toast('Granted read on inventory to reader')
  await app.screenshot('database-postgres')
  const check = ssh("cd /tmp && runuser -u postgres -- psql -X -At -c \"SELECT has_database_privilege('reader', 'inventory', 'CONNECT'), has_database_privilege('reader', 'inventory', 'CREATE')\"")
  assert.equal(check.stdout, 't|f\n', check.stderr)
})
