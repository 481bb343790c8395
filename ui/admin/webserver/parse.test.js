import { describe, expect, it } from 'vitest'
import { fixture as read } from '../common/fixture.js'
import { busyPorts, parseSockets } from './parse.js'

const fixture = (name) => read(import.meta.url, name)

describe('port check', () => {
  it.each([
    // a site on 8080 while a systemd socket unit holds it; 80 is nginx's own
    ['nginx', 'debian12-nginx-ports-busy.txt', ['nginx'], [{ port: 8080, holders: ['systemd'] }]],
    ['nginx', 'debian12-nginx-ports-own.txt', ['nginx'], []],
    // Listen 8080 added while systemd holds it; Listen 443 sits in IfModule
    // sections of modules that are not loaded
    ['apache', 'debian12-apache-ports-busy.txt', ['apache2', 'httpd'], [{ port: 8080, holders: ['systemd'] }]],
  ])('%s %s', (kind, name, own, want) => {
    expect(busyPorts(kind, fixture(name), own)).toEqual(want)
  })

  it('reads listen values of every form and the IfModule sections that apply', () => {
    const sockets = 'LISTEN 0 511 0.0.0.0:443 0.0.0.0:* users:(("caddy",pid=9,fd=3))\nLISTEN 0 511 127.0.0.1:81 0.0.0.0:* users:(("x",pid=8,fd=3))'
    const nginx = '==listen\n listen 443 ssl;\n{listen unix:/run/a.sock;\n;listen 127.0.0.1;\n listen [::]:81;\n==sockets\n' + sockets
    expect(busyPorts('nginx', nginx, ['nginx'])).toEqual([{ port: 81, holders: ['x'] }, { port: 443, holders: ['caddy'] }])
    const apache = [
      '==listen', '<IfModule ssl_module>', 'Listen 443', '</IfModule>', '<IfModule !mod_ssl.c>', '  listen 81', '</IfModule>',
      '==modules', ' ssl_module (shared)', '==sockets', sockets,
    ].join('\n')
    expect(busyPorts('apache', apache, ['apache2'])).toEqual([{ port: 443, holders: ['caddy'] }])
  })

  it('reads netstat lines too, and refuses output without its sections', () => {
    expect(parseSockets(['tcp        0      0 0.0.0.0:8080            0.0.0.0:*               LISTEN      1/init'])).toEqual([
      { port: 8080, names: ['init'] },
    ])
    expect(() => busyPorts('nginx', 'listen 80;', ['nginx'])).toThrow(/Unexpected/)
  })
})
