-- SAMPLE station creation script, schema version 1.0a.
--
-- Not a production script: the real creation scripts come from the station
-- application's installer. This one holds only the tables and columns the
-- upgrade chain reads, so that a database made from it can be taken from
-- 1.0a up to 1.3 (demos, manual checks). Databases of this version keep
-- their text in code page 852; the sample rows below are plain ASCII.
--
-- Run it through the installer's creation (it runs inside the shell's own
-- transaction, so there is no BEGIN/COMMIT here). The creation adds the
-- first event to Zdarzenie itself.

CREATE TABLE config(
  name varchar(40) NOT NULL default '',
  value varchar(255) NOT NULL default '',
  param int NOT NULL default '0',
  version varchar(10) NOT NULL default '',
  enabled varchar(5) NOT NULL default 'false',
  kind int NOT NULL default '0',
  info varchar(255) NOT NULL default '',
  timeout int NOT NULL default '0',
  option1 int NOT NULL default '0',
  option2 int NOT NULL default '0',
  option3 int NOT NULL default '0');
INSERT INTO config VALUES('version','2006-06-01 12:00:00',0,'1.0a','true',0,'',0,0,0,0);
INSERT INTO config VALUES('station','SAMPLE',0,'','true',0,'sample station',0,0,0,0);

CREATE TABLE Abonent(
  abonent_id INTEGER PRIMARY KEY AUTOINCREMENT,
  number tinyint(4) NOT NULL default '0',
  easyObsl Boolean,
  activateDT datetime NOT NULL default '0000-00-00 00:00:00',
  active Boolean,
  imie varchar(40) NOT NULL default '',
  adres varchar(60) NOT NULL default '',
  tel varchar(30) NOT NULL default '',
  prior tinyint(3) NOT NULL default '0',
  info text NOT NULL,
  Bypass tinyint(3) NOT NULL default '0',
  BypassTime tinyint(3) NOT NULL default '0',
  instalator varchar(27) NOT NULL default '');
INSERT INTO Abonent VALUES(1,1,0,'2006-06-01 12:00:00',1,'Sample shop','1 Main Street','555-0101',0,'',0,0,'Sample Installer');
INSERT INTO Abonent VALUES(2,2,0,'2006-06-01 12:00:00',1,'Sample office','2 Main Street','555-0102',0,'',0,0,'Sample Installer');

CREATE TABLE tableZone(
  ident tinyint(5) NOT NULL default '0',
  SS char(2) NOT NULL default '00',
  desc char (256) NOT NULL default '',
  stateZone tinyint(5) NOT NULL default '0',
  stateZoneDef tinyint(5) NOT NULL default '0',
  state tinyint(5) NOT NULL default '0',
  rt varchar(500) NOT NULL default '');
INSERT INTO tableZone VALUES(1,'01','Entrance',0,0,0,'');
INSERT INTO tableZone VALUES(1,'02','Store room',0,0,0,'');

CREATE TABLE tableTest(
  ident int(5) NOT NULL default '0',
  type tinyint(3) NOT NULL default '0',
  counterDef int NOT NULL default '0',
  counter int NOT NULL default '0',
  stateTest varchar(1) NOT NULL default '0',
  state tinyint(3) NOT NULL default '0',
  rt varchar(500) NOT NULL default '');
INSERT INTO tableTest VALUES(1,2,60,0,'0',0,'');

CREATE TABLE lanx(
  card_address tinyint NOT NULL default '0',
  identLANX varchar(8) NOT NULL default '0',
  ident int NOT NULL default '0',
  record_nr int NOT NULL default '0',
  test int NOT NULL default '0',
  nTest int NOT NULL default '0');
INSERT INTO lanx VALUES(1,'1000',1,0,0,0);

CREATE TABLE def(
  ident tinyint(5) NOT NULL default '0',
  typ tinyint(1) NOT NULL default '0',
  kod char(2) NOT NULL default '00',
  dekod char(2) NOT NULL default '00',
  SS char(2) NOT NULL default '00',
  CCC char (3) NOT NULL default '000',
  nazwa char (256) NOT NULL default '');
INSERT INTO def VALUES(1,0,'01','01','01','130','Burglary');

CREATE TABLE Pracownik(
  imie varchar(40) NOT NULL default '',
  adres varchar(60) NOT NULL default '',
  tel varchar(30) NOT NULL default '',
  password varchar(10) NOT NULL default '',
  status int(5) NOT NULL default '0',
  upr int(5) NOT NULL default '0',
  konfig blob NOT NULL default '');
INSERT INTO Pracownik VALUES('operator','','','',0,1,'');

CREATE TABLE tel(
  gsm_tel_nr varchar(20) NOT NULL default '',
  name varchar(40) NOT NULL default '');

CREATE TABLE sms(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  gsm_tel_nr varchar(20) NOT NULL default '',
  kiedy datetime NOT NULL default '0000-00-00 00:00:00',
  text varchar(160) NOT NULL default '');

CREATE TABLE Zdarzenie(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  linia tinyint(3) NOT NULL default '0',
  kiedy datetime NOT NULL default '0000-00-00 00:00:00',
  ident int(5) NOT NULL default '0',
  abonent_id decimal(15,0) NOT NULL default '0',
  kind int NOT NULL default '0',
  text varchar(46) NOT NULL default '',
  obsl int(1) NOT NULL default '-1',
  kiedyobsl datetime NOT NULL default '0000-00-00 00:00:00',
  kto varchar(40) NOT NULL default '',
  cid tinyint(3) NOT NULL default '0',
  Q tinyint(3) NOT NULL default '0',
  XYZ varchar(3) NOT NULL default '0',
  SS varchar(2) NOT NULL default '0',
  CCC varchar(3) NOT NULL default '0',
  grupa varchar(40) NOT NULL default '',
  ccctype char NOT NULL default '0',
  strefa varchar(256) NOT NULL default '',
  wejscie varchar(256) NOT NULL default '',
  systemTime datetime NOT NULL default '0000-00-00 00:00:00');
CREATE INDEX zdarzenie_kiedy on Zdarzenie (kiedy, ident);

CREATE TABLE Plan(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  abonent_id decimal(15,0) NOT NULL default '0',
  name varchar(40) NOT NULL default '',
  data blob NOT NULL default '');
